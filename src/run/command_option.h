#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/disk.h"
#include "screen/pictures.h"
#include "screen/run_moment.h"
#include "master/date_key.h"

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

// What a run is asked to do: one row per mode, in kRunModes
// (command_option.cc), so that a new mode is a new row there and the
// phases it runs (run/run_sequence.h).
struct RunRequest;
struct RunMode {
  // The tail's first word that asks for it: exactly that word, the rest of
  // the tail (from its first character that is no blank) naming the
  // configuration. The purge has none: it is what any other tail asks for.
  const char* word;
  // Its part of the usage (OptionAnswer), as shown: the rows' parts follow
  // one another, each with the line ends it needs.
  const char* usage;
  StatusLine statusLine;
  // The run as the last line of a log names it (screen/stop.h).
  const char* name;
  // The phases that are its own, from the held data directory to the
  // run's end: it never returns.
  void (*run)(PurgeRun& run, const RunRequest& request, const HostDirectory& dataDirectory,
              const FullDate& today);
};

// A tail's run: its mode, the configuration's name, and the purge's hold
// on the data files. A first word of exactly --application-stopped, the
// rest of the tail naming the configuration as after a mode's word, asks
// for the purge without a lease where the host grants none (the operator
// has stopped the application); it is no mode of its own. So a file named
// --help or --check is reached as ./--help or ./--check, and "--help x"
// names the file "--help x".
struct RunRequest {
  const RunMode* mode = nullptr;
  std::string configName;
  Hold hold = Hold::kLeased;
};

RunRequest RequestOf(const std::string& commandTail);
