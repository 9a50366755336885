#pragma once

// Runs of the program as shipped, for the tests that check what only the
// whole program shows: its output, its exit status and what it leaves on
// disk.

#include <string>
#include <vector>

// The command that starts the program under test: the build's own binary;
// or, when the environment names them, SWAPWELL_PURGE_PROGRAM after the
// launcher SWAPWELL_PURGE_LAUNCHER (so that the POSIX build's terminal test
// can drive the Windows build's .exe under wine).
std::vector<std::string> PurgeCommand();

// The program as built, run with `arguments` in directory `cwd`, its
// standard output a pipe (so it writes plain rows) and its standard error a
// file. `prefix` is a command that runs it, such as FixedClock's. On Windows
// the arguments are joined by single blanks into the command line after the
// program's quoted name, and the only prefix is FixedClock's (see
// purge_runs_win32.cc).
// The last line of a plain output ("swapwell-purge: purge of ... completed
// ..."), and of standard error after a stop, is taken off into lastLine and
// errorLastLine, so that the tests compare the screen's rows and the stop's
// lines as they are; the end of each, where the data directory is and when
// the run ended ("; data /tmp/x/DATA; ended 2026-12-22T10:00:00+00:00"),
// apart again, in lastLineEnd and errorLastLineEnd, as the one thing of it
// that differs from run to run.
struct ProgramRun {
  int exitStatus = -1;  // POSIX: 128 + n when ended by signal n
  std::string output;
  std::string errorOutput;  // standard error: a stop's lines, a sanitizer's report
  std::string lastLine;     // "" when there was none
  std::string errorLastLine;
  std::string lastLineEnd;
  std::string errorLastLineEnd;
};
ProgramRun RunPurge(const std::vector<std::string>& arguments, const std::string& cwd,
                    const std::vector<std::string>& prefix = {});

// What RunPurge does with what a run wrote: the last lines taken off. (On
// Windows the line ends, CR LF in a file or pipe, are made LF first; a lone
// LF fails the test.)
void TakeLastLine(ProgramRun* run);

// A last line's end, "; data DIRECTORY; ended TIME" or "; ended TIME",
// taken off `line` (for a log the tests read as a whole); "" when it has
// none.
std::string TakeLastLineEnd(std::string* line);

// `faketime` arguments that stop the clock at 10:00:00 on a date, "YYYY-MM-DD".
// (The Windows RunPurge stops it with libfaketime's clock file instead.)
std::vector<std::string> FixedClock(const std::string& isoDate);

// `prefix` followed by FixedClock's arguments for the tests' today,
// 2026-12-22 (the date ScreenBeforeTheMessages draws).
std::vector<std::string> TodaysClock(std::vector<std::string> prefix = {});

// The usual run of the tests: SWAPWELL.CFG (or `arguments`) in `cwd`, under
// TodaysClock.
ProgramRun RunPurgeToday(const std::string& cwd);
ProgramRun RunPurgeToday(const std::vector<std::string>& arguments, const std::string& cwd);

// Where `name` in `dir` is on this host, as the program shows an absolute
// path: POSIX the real path, DIR/NAME; Windows DIR\NAME.
std::string HostPathIn(const std::string& dir, const std::string& name);

// The command a stop of a run in `dir` advises, `words` ("--check") on its
// configuration SWAPWELL.CFG there, whose data directory is relative to
// `dir`: "cd DIR && swapwell-purge WORDS DIR/SWAPWELL.CFG" (Windows: cd /d
// "DIR" && swapwell-purge WORDS DIR\SWAPWELL.CFG).
std::string AdvisedIn(const std::string& dir, const std::string& words);

// The plain output's row `row` (from 1), or "" past the last.
std::string OutputRow(const std::string& output, int row);

// The plain output from row `row` (from 1) to the end, line ends included.
std::string RowsFrom(const std::string& output, int row);
