#pragma once

#include <string>

#include "screen/console_screen.h"

// The daily purge, phase after phase, from the banner to the deleted
// backup, or a check's or a recovery's phases after the same start, as the
// command tail asks (run/command_option.h). Never returns: a complete run
// and every stop end the process (screen/exit_status.h says with which
// status).
[[noreturn]] void RunDailyPurge(ConsoleScreen& screen, const std::string& commandTail);
