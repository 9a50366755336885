#pragma once

#include <string>

#include "host/disk.h"
#include "screen/console_screen.h"
#include "config/data_directory.h"
#include "master/date_key.h"
#include "run/command_option.h"

// The daily purge, phase after phase, from the banner to the deleted
// backup. Never returns: a complete run and every stop end the process
// (screen/exit_status.h says with which status).
[[noreturn]] void RunDailyPurge(ConsoleScreen& screen, const std::string& commandTail);

// The phases each mode has of its own, once the data directory is held:
// the rows of kRunModes (run/command_option.cc) name them.
[[noreturn]] void PurgePhases(ConsoleScreen& screen, const RunRequest& request,
                              const HostDirectory& dataDirectory, const DataPaths& paths,
                              const FullDate& todayKey);
[[noreturn]] void CheckPhases(ConsoleScreen& screen, const RunRequest& request,
                              const HostDirectory& dataDirectory, const DataPaths& paths,
                              const FullDate& todayKey);
[[noreturn]] void RecoveryPhases(ConsoleScreen& screen, const RunRequest& request,
                                 const HostDirectory& dataDirectory, const DataPaths& paths,
                                 const FullDate& todayKey);
