#pragma once

// A phase's stops, caught in this process: the tests' end of a run
// (PurgeRun::end) throws the stop as composed, its lines (the notes
// included) and exit status, in place of writing it and ending the process
// (and a complete run's end, `completed`). The files stay as the stop left
// them, for the test to look at.

#include <functional>
#include <ostream>
#include <string>

#include "screen/console_screen.h"
#include "screen/stop.h"

struct CaughtStop {
  bool stopped = false;
  int exitStatus = 0;
  int signal = 0;
  StopLines lines;
  bool completed = false;  // the run's end was a complete run's
};
void PrintTo(const CaughtStop& stop, std::ostream* out);  // its lines, in a failed expectation

// The configuration a CaughtRun names: an absolute path on this host, so
// that the commands its stops advise read the same wherever the test runs
// (/srv/swapwell/SWAPWELL.CFG; Windows: C:\SWAPWELL\SWAPWELL.CFG).
extern const char kCaughtConfig[];

// A run with no terminal whose stops are caught: a purge of kCaughtConfig
// unless the test says otherwise.
struct CaughtRun {
  CaughtRun();
  ConsoleScreen screen{OutputKind::kNoTerminal};
  PurgeRun run{screen};
};

// Runs `phase`; the stop it made (stopped false when it made none, or when
// it completed the run).
CaughtStop StopOf(const std::function<void()>& phase);
