#pragma once

#include <string>
#include <vector>

#include "screen/console_screen.h"
#include "screen/exit_status.h"

// The ways a run ends. Each writes its lines at the cursor, each followed by
// a line end, and ends the process at once: nothing is closed, renamed or
// deleted on the way out, so the data files stay as the last step left them.
// When standard output is no terminal, a stop's lines are also written to
// standard error, as plain UTF-8 lines.

using StopLines = std::vector<std::string>;

// A condition the program tests for, in the colour in effect.
[[noreturn]] void FatalStop(ConsoleScreen& screen, const StopLines& lines);

// A file operation that failed: the error report (HostError) and what the
// operator needs to know about the files, in light red.
[[noreturn]] void FailureStop(ConsoleScreen& screen, const StopLines& lines);

// A signal asked the run to stop (host/process.h): "Stopped by SIGTERM."
// and `lines` after it, in light red; the process then ends as the signal
// would have ended it.
[[noreturn]] void SignalStop(ConsoleScreen& screen, int signal,
                             const StopLines& lines);

// SignalStop, with `lines`, when a signal has asked the run to stop.
void StopIfAsked(ConsoleScreen& screen, const StopLines& lines);

// The screen finished (on a terminal: its own attributes back), then exit.
[[noreturn]] void EndRun(ConsoleScreen& screen, ExitStatus status);
