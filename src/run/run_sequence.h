#pragma once

#include <string>

#include "host/disk.h"
#include "screen/console_screen.h"
#include "master/date_key.h"
#include "run/command_option.h"

// The daily purge, phase after phase, from the banner to the deleted
// backup. Never returns: a complete run and every stop end the process
// (screen/exit_status.h says with which status).
[[noreturn]] void RunDailyPurge(ConsoleScreen& screen, const std::string& commandTail);

// The phases each mode has of its own, once the data directory is held:
// the rows of kRunModes (run/command_option.cc) name them.
[[noreturn]] void PurgePhases(PurgeRun& run, const RunRequest& request,
                              const HostDirectory& dataDirectory, const FullDate& today);
[[noreturn]] void CheckPhases(PurgeRun& run, const RunRequest& request,
                              const HostDirectory& dataDirectory, const FullDate& today);
[[noreturn]] void RecoveryPhases(PurgeRun& run, const RunRequest& request,
                                 const HostDirectory& dataDirectory, const FullDate& today);
