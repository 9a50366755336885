/*
 * Reads a command line's tail, one string, into either a text to print at once (the usage, the
 * version or a refusal) or the request for a run. AnswerOf and RequestOf walk the leading option
 * words with matching loops, and both split words with SplitFirstWord. RequestOf reports no error,
 * so AnswerOf has to be asked first and a request built only when it gives no answer. The table of
 * modes feeds the parsing and the usage alike, so its order and its words show in both.
 */
#include "run/command_option.h"

#include <vector>

namespace {

// The modes, the purge first: the mode of every tail whose first word is
// no other mode's.
const ModeRow kRunModes[] = {
    {RunMode::kPurge, nullptr,
     "The daily purge of the Swapwell master file: in the data directory that the\n"
     "sixth item of the configuration file CONFIG names, it moves SWAPWELL.DAT aside\n"
     "as SWAPWELL.BAK, copies every record still wanted into a fresh SWAPWELL.DAT,\n"
     "shows the totals and deletes the backup.\n"
     "\n",
     StatusLine::kPurge},
    {RunMode::kCheck, "--check",
     "--check shows what a purge would do today, or where it would stop, and\n"
     "changes no file. ",
     StatusLine::kCheck},
    {RunMode::kRecovery, "--recover",
     "--recover brings back the files as they were before a\n"
     "stopped run, only when that loses no record.\n"
     "\n",
     StatusLine::kRecovery},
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

// The status file's option, a leading word before or after a mode's or the
// hold's: "--status-file=FILE".
constexpr char kStatusFile[] = "--status-file";
// "Any of those" points back at the options described earlier, so this paragraph has to come after
// the modes' and the hold's.
constexpr char kStatusFileUsage[] =
    "--status-file=FILE, before or after any of those, has the run replace FILE\n"
    "when it ends by itself (complete, stopped, or stopped by a signal) with how\n"
    "it ended, for a monitor: Prometheus's text format, as a node exporter's\n"
    "textfile collector reads it. A FILE that cannot be written is a warning on\n"
    "standard error, never a failed run.\n"
    "\n";

// Whether `word` is the status file's option, with or without its FILE.
bool IsStatusFileWord(const std::string& word) {
  // The "=" is part of the test, so that a longer word such as "--status-files" is not taken for
  // this option.
  return word == kStatusFile || word.starts_with(std::string(kStatusFile) + "=");
}

// The words a tail may begin with, in the usage's order: each mode's, then
// the hold setting's, listed as "a | b | c" or "a, b or c".
std::string FirstWords(const char* separator, const char* last) {
  std::vector<const char*> words;
  for (const ModeRow& row : kRunModes)
    if (row.word != nullptr) words.push_back(row.word);
  words.push_back(kApplicationStopped);
  std::string listed;
  for (size_t i = 0; i < words.size(); ++i) {
    // `last` goes before the final word only: with ", " and " or " the list reads "--check,
    // --recover or --application-stopped".
    if (i > 0) listed += i + 1 == words.size() ? last : separator;
    listed += words[i];
  }
  return listed;
}

// A tail's first word, the blanks after it and the rest.
struct Words {
  // `blanks` is kept so that a name with spaces in it can be joined again exactly as it was typed.
  std::string first, blanks, rest;
};
// Only the space separates words; a tab stays inside its word. "A.CFG  -x" gives "A.CFG", two
// blanks and "-x". Blanks with nothing after them are dropped, and an empty text gives three empty
// parts.
Words SplitFirstWord(const std::string& text) {
  size_t blank = text.find(' ');
  if (blank == std::string::npos) return {text, "", ""};
  size_t rest = text.find_first_not_of(' ', blank);
  if (rest == std::string::npos) return {text.substr(0, blank), "", ""};
  return {text.substr(0, blank), text.substr(blank, rest - blank), text.substr(rest)};
}

// A mode's word or the hold's: the words a tail may begin with.
bool IsFirstWord(const std::string& word) {
  // The purge's row has no word, and comparing a string with a null pointer is undefined, hence
  // the test before the comparison.
  for (const ModeRow& row : kRunModes)
    if (row.word != nullptr && word == row.word) return true;
  return word == kApplicationStopped;
}

std::string Usage() {
  std::string usage =
      "Usage: swapwell-purge [--status-file=FILE] [--] CONFIG\n"
      "       swapwell-purge [--status-file=FILE] " +
      FirstWords(" | ", " | ") +
      " [--] CONFIG\n"
      "       swapwell-purge --help | -h | --version\n"
      "\n";
  // The rows' texts run on from one to the next: the check's ends in a space, not a line break,
  // and the recovery's goes on along the same line. Reordering the rows breaks the paragraph.
  for (const ModeRow& row : kRunModes) usage += row.usage;
  usage += kApplicationStoppedUsage;
  usage += kStatusFileUsage;
  usage += "--help, -h or --version stands alone, and\n" + FirstWords(", ", " or ") +
           " is the\n"
           "first word or follows --status-file=FILE; the rest of the command line is\n"
           "the configuration's name: A.CFG -x names the file \"A.CFG -x\". A leading\n"
           "word that begins with - and is no option is refused (exit status 2); --\n"
           "ends the options, for a name that begins with -: --check -- -A.CFG.\n"
           "\n"
           "When the output is not a terminal, the screen is written as plain rows,\n"
           "ending in a line that says whether the run \"completed\" or \"stopped\", in\n"
           "which data directory and when. The lines of a stop go to standard error as\n"
           "well, unless it is the terminal the screen is drawn on.\n"
           "\n"
           "Exit status: 0 complete; 1 stopped on a condition it tests for, no file\n"
           "changed; 2 a file operation failed, the report says which; 3, --check only,\n"
           "a backup was found that --recover can restore (recover, then purge). Any\n"
           "other check ends with the status the purge would end with, so it serves as\n"
           "a preflight before the purge (ExecStartPre=) or a monitor's question after\n"
           "a stop. A run stopped by a signal ends as the signal would have ended it.\n"
           "\n"
           "The operator's manual: man swapwell-purge (on Windows, swapwell-purge.txt).\n";
  return usage;
}

}  // namespace

const ModeRow& RowOf(RunMode mode) {
  for (const ModeRow& row : kRunModes)
    if (row.mode == mode) return row;
  // A mode without a row gets the purge's.
  return kRunModes[0];
}

std::string CommandTail(std::string_view hostText) {
  size_t first = hostText.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  // A character other than a space was found above, so the search from the end finds one too. For
  // "  A.CFG " the first is at 2 and the last at 6, which makes 5 characters.
  return std::string(hostText.substr(first, hostText.find_last_not_of(' ') - first + 1));
}

// No value means that the run may go ahead. A missing configuration name is not refused here: an
// empty tail gets no answer, and RequestOf then leaves the name empty.
std::optional<OptionAnswer> AnswerOf(const std::string& commandTail) {
  auto refused = [](const std::string& why) {
    return OptionAnswer{
        "swapwell-purge: " + why + "\nTry 'swapwell-purge --help' for more information.\n", true};
  };
  Words words = SplitFirstWord(commandTail);
  if (words.first == "--help" || words.first == "-h" || words.first == "--version") {
    if (!words.rest.empty())
      return refused("extra operand '" + SplitFirstWord(words.rest).first + "'");
    if (words.first == "--version") return OptionAnswer{"swapwell-purge " SWAPWELL_VERSION "\n"};
    return OptionAnswer{Usage()};
  }
  std::string option;  // the last leading option word, when the tail begins with one
  // Takes at most one mode or hold word and one status file word, in either order. A repeated one
  // ends the loop and is left in `words` for the refusals below.
  for (bool mode = false, statusFile = false;;) {
    if (!mode && IsFirstWord(words.first)) {
      mode = true;
    } else if (!statusFile && IsStatusFileWord(words.first)) {
      // sizeof counts the terminating null, so it is 14 for the 13 characters of the option.
      // "--status-file=" is 14 long and refused as having no FILE; "--status-file=F" is 15 and
      // passes.
      if (words.first.size() <= sizeof kStatusFile)
        return refused("option '" + std::string(kStatusFile) + "' requires an argument");
      statusFile = true;
    } else {
      break;
    }
    option = words.first;
    words = SplitFirstWord(words.rest);
  }
  const std::string& word = words.first;
  // A lone "-" is a name, as is a word that begins with anything else. Words after this one are
  // not looked at, which lets "A.CFG -x" through.
  if (word == "--" || word.size() < 2 || word[0] != '-') return std::nullopt;
  // "--check --recover A.CFG" is answered with "'--recover' cannot follow '--check'". This comes
  // before the general refusals, which would call a known option unrecognized.
  if (!option.empty() && (IsFirstWord(word) || IsStatusFileWord(word) || word == "--help" ||
                          word == "-h" || word == "--version"))
    return refused("'" + word + "' cannot follow '" + option + "'");
  if (word[1] == '-') return refused("unrecognized option '" + word + "'");
  return refused("invalid option -- '" + word.substr(1, 1) + "'");
}

// Expects a tail that AnswerOf let through. One it refuses is misread without a sign: "--check
// --recover A.CFG" would become a check of a configuration named "--recover A.CFG".
RunRequest RequestOf(const std::string& commandTail) {
  Words words = SplitFirstWord(commandTail);
  RunRequest request;
  for (bool mode = false, statusFile = false;;) {
    const ModeRow* asked = nullptr;
    for (const ModeRow& row : kRunModes)
      if (row.word != nullptr && words.first == row.word) asked = &row;
    if (!mode && asked != nullptr) {
      request.mode = asked->mode;
      mode = true;
    } else if (!mode && words.first == kApplicationStopped) {
      // The hold's word uses up the mode's turn, so it cannot be combined with --check or
      // --recover, and the request's mode stays at its default.
      request.hold = Hold::kLeasedWhereGranted;
      mode = true;
    } else if (!statusFile && words.first.starts_with(std::string(kStatusFile) + "=")) {
      // The null that sizeof counts stands in for the "=", so the text from position 14 on is FILE
      // alone. FILE ends at the first space, as any word does.
      request.statusFile = words.first.substr(sizeof kStatusFile);
      statusFile = true;
    } else {
      break;
    }
    words = SplitFirstWord(words.rest);
  }
  // "--" ends the options: what follows is the name, whatever it begins with.
  if (words.first == "--")
    request.configName = words.rest;
  else if (words.first.empty())
    request.configName = "";
  else
    request.configName = words.first + words.blanks + words.rest;
  return request;
}
