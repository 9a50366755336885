#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/disk.h"
#include "screen/pictures.h"
#include "screen/run_moment.h"

// The run's command line: the command tail, and what it asks for.

// The command tail: the host's text after the program's name
// (host/command_line.h) with leading and trailing blanks dropped and letter
// case kept. Its leading words may be options (AnswerOf, RequestOf); the
// rest is used whole: `swapwell-purge A.CFG -x` names the file "A.CFG -x".
std::string CommandTail(std::string_view hostText);

// The answers given before any run, with no screen drawn and no file looked
// at. A tail of "--help" or "-h" alone is answered with the usage, "--version"
// alone with the program's name and version (standard output, exit status
// 0); a word after either is refused ("extra operand 'x'"). A leading word
// that begins with "-" and is no option of the program is refused as
// coreutils refuse one, "unrecognized option '--dry-run'" ("invalid option
// -- 'x'" for -x), and so is an option after a mode's or the hold's word;
// each refusal is followed by "Try 'swapwell-purge --help' for more
// information." (standard error, exit status 2), as is --status-file
// without its FILE ("option '--status-file' requires an argument"). Only
// the leading words are options: the first, and the one after a mode's or
// the hold's word or --status-file=FILE (each once); "--" there ends them,
// and a lone "-" is a name. Any other tail is a run (nullopt).
struct OptionAnswer {
  std::string text;
  bool refused = false;
};
std::optional<OptionAnswer> AnswerOf(const std::string& commandTail);

// What a run is asked to do (RunMode, screen/run_moment.h): one row per
// mode, in kRunModes (command_option.cc), so that a new mode is a new row
// there and the phases it runs (run/run_sequence.cc).
struct ModeRow {
  RunMode mode;
  // The tail's first word that asks for it: exactly that word, the rest of
  // the tail (from its first character that is no blank) naming the
  // configuration. The purge has none: it is what any other tail asks for.
  const char* word;
  // Its part of the usage (OptionAnswer), as shown: the rows' parts follow
  // one another, each with the line ends it needs.
  const char* usage;
  StatusLine statusLine;
};
const ModeRow& RowOf(RunMode mode);

// A tail's run (one AnswerOf did not answer): its mode, the configuration's
// name, and the purge's hold on the data files. A first word of exactly
// --application-stopped, the rest of the tail naming the configuration as
// after a mode's word, asks for the purge without a lease where the host
// grants none (the operator has stopped the application); it is no mode of
// its own. A "--" after them, or first, is dropped: the rest is the name,
// so a file named --check is reached as -- --check (or ./--check).
// A first word --status-file=FILE, or one after the mode's or the hold's,
// names the file the run's end is recorded in (screen/status_file.h).
struct RunRequest {
  RunMode mode = RunMode::kPurge;
  std::string configName;
  Hold hold = Hold::kLeased;
  std::string statusFile;  // "" for none
};

RunRequest RequestOf(const std::string& commandTail);
