#pragma once

// POSIX: the program started as a process of its own and left to run, for
// the tests that disturb a run from outside (signals, other programs).

#include <sys/types.h>

#include <string>
#include <vector>

struct PurgeStart {
  std::string cwd;
  std::string output = "";  // standard output and error to this file; "" for the null device
  std::vector<std::string> prefix = {};  // a command that runs the program
  bool closeStandardStreams = false;     // started with descriptors 0 to 2 closed
};

// Starts the program with the argument SWAPWELL.CFG and returns at once.
pid_t StartPurge(const PurgeStart& start);

// The exit status, or 128 + the signal that ended it.
int WaitForPurge(pid_t child);
