/*
 * Turns the text after the program's name into either a printed answer or a run with a mode, a
 * configuration name and a hold. CommandTail trims the text first, because OptionAnswer and
 * RequestOf compare from the first character and a leading blank would hide an option or a mode's
 * word. One table of modes feeds both the parsing and the usage, so a new row is recognised and
 * listed together. Requests point into that table, which lasts as long as the program.
 */
#include "run/command_option.h"

#include <vector>

#include "run/run_sequence.h"

namespace {

// The modes, the purge first: the mode of every tail whose first word is
// no other mode's.
const RunMode kRunModes[] = {
    {nullptr,
     "The daily purge of the Swapwell master file: in the data directory that the\n"
     "sixth item of the configuration file CONFIG names, it moves SWAPWELL.DAT aside\n"
     "as SWAPWELL.BAK, copies every record still wanted into a fresh SWAPWELL.DAT,\n"
     "shows the totals and deletes the backup.\n"
     "\n",
     StatusLine::kPurge, "purge", PurgePhases},
    {"--check",
     "--check shows what a purge would do today, or where it would stop, and\n"
     "changes no file. ",
     StatusLine::kCheck, "check", CheckPhases},
    {"--recover",
     "--recover brings back the files as they were before a\n"
     "stopped run, only when that loses no record.\n"
     "\n",
     StatusLine::kRecovery, "recovery", RecoveryPhases},
};

// The purge's hold setting (RunRequest::hold), asked for as a mode's word is.
constexpr char kApplicationStopped[] = "--application-stopped";
constexpr char kApplicationStoppedUsage[] =
    "A purge holds both data files alone, so that no other program writes into\n"
    "them meanwhile; where the host cannot give that hold (\"cannot be held alone\n"
    "on this host\": a network file system, a runner without CAP_LEASE), stop the\n"
    "application and run --application-stopped CONFIG instead, which purges\n"
    "without the hold and cannot protect a record the application writes then.\n"
    "\n";

// The words a tail may begin with, in the usage's order: each mode's, then
// the hold setting's, listed as "a | b | c" or "a, b or c".
std::string FirstWords(const char* separator, const char* last) {
  // The purge's row has a null word and is skipped, since appending a null pointer to a string is
  // undefined.
  std::vector<const char*> words;
  for (const RunMode& mode : kRunModes)
    if (mode.word != nullptr) words.push_back(mode.word);
  words.push_back(kApplicationStopped);
  std::string listed;
  for (size_t i = 0; i < words.size(); ++i) {
    // With three words, the second follows `separator` and the third `last`: "--check, --recover
    // or --application-stopped".
    if (i > 0) listed += i + 1 == words.size() ? last : separator;
    listed += words[i];
  }
  return listed;
}

std::string Usage() {
  std::string usage =
      "Usage: swapwell-purge CONFIG\n"
      "       swapwell-purge " +
      FirstWords(" | ", " | ") +
      " CONFIG\n"
      "       swapwell-purge --help | -h | --version\n"
      "\n";
  // Row order matters here: the --check text ends in a blank, not a line end, so the --recover
  // text continues its line.
  for (const RunMode& mode : kRunModes) usage += mode.usage;
  usage += kApplicationStoppedUsage;
  usage +=
      "The whole command line is the configuration's name: A.CFG B names the file\n"
      "\"A.CFG B\". Only --help, -h or --version standing alone is an option, and\n" +
      FirstWords(", ", " or ") +
      " as the first word; a file\n"
      "named --help is given as ./--help.\n"
      "\n"
      "When the output is not a terminal, the screen is written as plain rows,\n"
      "ending in a line that says whether the run \"completed\" or \"stopped\". The\n"
      "lines of a stop go to standard error as well, unless it is the terminal the\n"
      "screen is drawn on.\n"
      "\n"
      "Exit status: 0 complete; 1 stopped on a condition it tests for, no file\n"
      "changed; 2 a file operation failed, the report says which. A run stopped\n"
      "by a signal ends as the signal would have ended it.\n"
      "\n"
      "The operator's manual: man swapwell-purge (on Windows, swapwell-purge.txt).\n";
  return usage;
}

}  // namespace

std::string CommandTail(std::string_view hostText) {
  size_t first = hostText.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  // A character that is no blank exists by now, so the last one is found too: "  padded.cfg  " has
  // them at 2 and 11, giving length 10.
  return std::string(hostText.substr(first, hostText.find_last_not_of(' ') - first + 1));
}

std::optional<std::string> OptionAnswer(const std::string& commandTail) {
  if (commandTail == "--help" || commandTail == "-h") return Usage();
  // The pieces are joined at compile time, so SWAPWELL_VERSION must be a string literal.
  if (commandTail == "--version") return "swapwell-purge " SWAPWELL_VERSION "\n";
  return std::nullopt;
}

RunRequest RequestOf(const std::string& commandTail) {
  size_t blank = commandTail.find(' ');
  // Without a blank, `blank` is npos and the whole tail is the first word.
  std::string first = commandTail.substr(0, blank);
  // Starts as a purge of the whole tail, returned unchanged when the first word matches nothing;
  // this relies on the purge being row 0.
  RunRequest request{&kRunModes[0], commandTail};
  const RunMode* asked = nullptr;
  for (const RunMode& mode : kRunModes)
    if (mode.word != nullptr && first == mode.word) asked = &mode;
  if (asked != nullptr)
    request.mode = asked;
  else if (first == kApplicationStopped)
    request.hold = Hold::kLeasedWhereGranted;
  else
    return request;
  // The name still holds the whole tail; left alone, a bare "--check" would name itself as the
  // configuration.
  request.configName.clear();
  if (blank != std::string::npos) {
    // For "--recover   A.CFG B" the blank is at 9 and the name starts at 12; its inner blank is
    // kept.
    size_t rest = commandTail.find_first_not_of(' ', blank);
    if (rest != std::string::npos) request.configName = commandTail.substr(rest);
  }
  return request;
}
