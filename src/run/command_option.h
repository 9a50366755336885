#pragma once

#include <optional>
#include <string>
#include <string_view>

// The run's command line: the command tail, and what it asks for.

// The command tail: the host's text after the program's name
// (host/command_line.h) with leading and trailing blanks dropped and letter
// case kept. It is used whole: `swapwell-purge A.CFG B` names the file
// "A.CFG B".
std::string CommandTail(std::string_view hostText);

// When the whole tail is exactly "--help" or "-h", the answer is the usage;
// when it is "--version", the program's name and version. Any other tail
// is a run (nullopt).
std::optional<std::string> OptionAnswer(const std::string& commandTail);

// What a run is asked to do. When the tail's first word is exactly --check,
// --recover or --application-stopped, that, and the rest of the tail (from its first character
// that is no blank) names the configuration; any other tail is the
// configuration's name for a purge. So a file named --help or --check is
// reached as ./--help or ./--check, and "--help x" names the file
// "--help x".
enum class RunMode {
  kPurge,               // the daily purge
  kCheck,               // what a purge would do today, changing nothing
  kRecover,             // the files as they were before a stopped run
  kApplicationStopped,  // the purge on a host that grants no lease, the
                        // application stopped by the operator
};

struct RunRequest {
  RunMode mode = RunMode::kPurge;
  std::string configName;
};

RunRequest RequestOf(const std::string& commandTail);
