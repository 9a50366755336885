#pragma once

#include <string>
#include <vector>

#include "screen/console_screen.h"
#include "screen/exit_status.h"
#include "screen/purge_totals.h"

// The ways a run ends. Each writes its lines at the cursor, each followed by
// a line end, and ends the process at once: nothing is closed, renamed or
// deleted on the way out, so the data files stay as the last step left them.
// Unless standard error is the terminal the screen is on, a stop's lines are
// also written there, as plain UTF-8 lines. Plain output ends in one line
// for logs and monitors, "swapwell-purge: MODE of CFG completed in S s..." or
// "... stopped (exit status N): " and the stop's first line; the stopped form
// goes to standard error too. On the journal's stream a stop's lines carry
// the priority <3>, the completed line <5>.

using StopLines = std::vector<std::string>;

// The last line of a stop for a condition the program tests for, after the
// lines that name it.
constexpr char kSeeDocsFatal[] = "See docs - FATAL!";

// Names the run for its last line, once the command line is read: its mode
// ("purge", "check" or "recovery") and the configuration's name as given.
// The run's wall time counts from here.
void NameRun(const std::string& mode, const std::string& configName);

// From now on (a purge holding its data directory), a stop that leaves
// `backupPath` on disk names the next step: "swapwell-purge --check CFG
// says what to do.", just before kSeeDocsFatal, or last when the stop has
// no such line.
void NoteBackup(const std::string& backupPath);

// A condition the program tests for, in the colour in effect.
[[noreturn]] void FatalStop(ConsoleScreen& screen, const StopLines& lines);

// A file operation that failed: the error report (HostError) and what the
// operator needs to know about the files, in light red.
[[noreturn]] void FailureStop(ConsoleScreen& screen, const StopLines& lines);

// A signal asked the run to stop (host/process.h): "Stopped by SIGTERM."
// and `lines` after it, in light red; the process then ends as the signal
// would have ended it.
[[noreturn]] void SignalStop(ConsoleScreen& screen, int signal, const StopLines& lines);

// SignalStop, with `lines`, when a signal has asked the run to stop.
void StopIfAsked(ConsoleScreen& screen, const StopLines& lines);

// The run completed: the screen finished (on a terminal: its own attributes
// back), the last line with the totals of a purge or a check, or without
// any (a recovery), then exit status 0.
[[noreturn]] void CompleteRun(ConsoleScreen& screen, const PurgeTotals& totals);
[[noreturn]] void CompleteRun(ConsoleScreen& screen);
