#pragma once

// Runs of the program on Windows that a test lets go and waits for itself,
// for the tests that run it beside another purge or another program (RunPurge
// in purge_runs.h is one run, started and waited for).

#include <windows.h>

#include <string>
#include <vector>

#include "testing/purge_runs.h"

// The program's clock stopped at FixedClock's time (`prefix`; none: the
// clock runs) for every run started while this lasts. `ready` is false, and
// the test has failed, when it cannot be stopped.
struct StoppedClock {
  explicit StoppedClock(const std::vector<std::string>& prefix);
  ~StoppedClock();
  StoppedClock(const StoppedClock&) = delete;
  StoppedClock& operator=(const StoppedClock&) = delete;
  bool ready = false;
  std::wstring path;
};

// The program started as RunPurge starts it (no process when it could not
// be started, and the test has failed); when `suspended`, it has not begun
// until ResumePurge.
struct StartedPurge {
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  HANDLE output = nullptr;  // the read end of its standard output
  HANDLE errors = nullptr;  // its standard error, a temporary file
};
StartedPurge StartPurge(const std::vector<std::string>& arguments, const std::string& cwd,
                        bool suspended = false);
void ResumePurge(const StartedPurge& run);

// Reads its output to the end, waits for its exit status, then reads its
// standard error.
ProgramRun FinishPurge(StartedPurge& run);
