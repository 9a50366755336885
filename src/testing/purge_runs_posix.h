#pragma once

// POSIX: the program started as a process of its own and left to run, for
// the tests that disturb a run from outside (signals, other programs), and
// a copy of it for runs as another user. RunPurge (purge_runs.h) starts it
// the same way and waits for it.

#include <sys/types.h>

#include <string>
#include <vector>

#include "testing/purge_runs.h"

struct PurgeStart {
  std::string cwd;
  std::string output = "";  // standard output and error to this file; "" for the null device
  std::vector<std::string> prefix = {};  // a command that runs the program
  bool closeStandardStreams = false;     // started with descriptors 0 to 2 closed
  std::vector<std::string> arguments = {"SWAPWELL.CFG"};
};

// Starts the program with its arguments and returns at once.
pid_t StartPurge(const PurgeStart& start);

// `command` (a prefix and a program with its arguments) started in `cwd`,
// its standard output and error to the file `output`; returns at once.
pid_t StartCommand(const std::vector<std::string>& command, const std::string& cwd,
                   const std::string& output);

// The exit status, or 128 + the signal that ended it (of StartPurge's run
// or StartCommand's).
int WaitForPurge(pid_t child);

// `command` (a prefix, the program and its arguments) run as RunPurge runs
// the program.
ProgramRun RunCommand(const std::vector<std::string>& command, const std::string& cwd);

// The prefix that runs a command with the fault interposer
// (fault_injection.c) preloaded, on the files in directory `dir`, and its
// `settings` ("SWAPWELL_FAULT_AT=N", ...).
std::vector<std::string> WithFaultInterposer(const std::string& dir,
                                             const std::vector<std::string>& settings = {});

// The program and the fault interposer copied, once a process, into a
// directory that every user can enter: a run as another user cannot reach
// the build when the checkout is in a private folder.
struct ProgramCopy {
  std::string program;
  std::string interposer;
};
const ProgramCopy& CopyForAnyUser();

// The length of the new master that a run (process `run`) builds with no
// name: the largest file it holds open that no name holds; -1 where it holds
// none.
int64_t NamelessNewMasterLength(pid_t run);
