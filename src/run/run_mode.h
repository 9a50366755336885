#pragma once

#include <string>

// What a run is asked to do. When the command tail's first word is exactly
// --check or --recover, that, and the rest of the tail (from its first
// character that is no blank) names the configuration; any other tail is
// the configuration's name for a purge, so a file named --check is reached
// as ./--check.
enum class RunMode {
  kPurge,    // the daily purge
  kCheck,    // what a purge would do today, changing nothing
  kRecover,  // the files as they were before a stopped run
};

struct RunRequest {
  RunMode mode = RunMode::kPurge;
  std::string configName;
};

RunRequest RequestOf(const std::string& commandTail);
