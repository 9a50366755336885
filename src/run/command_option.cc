#include "run/command_option.h"

namespace {

constexpr char kUsage[] =
    "Usage: swapwell-purge CONFIG\n"
    "       swapwell-purge --check | --recover | --application-stopped CONFIG\n"
    "       swapwell-purge --help | -h | --version\n"
    "\n"
    "The daily purge of the Swapwell master file: in the data directory that the\n"
    "sixth item of the configuration file CONFIG names, it moves SWAPWELL.DAT aside\n"
    "as SWAPWELL.BAK, copies every record still wanted into a fresh SWAPWELL.DAT,\n"
    "shows the totals and deletes the backup.\n"
    "\n"
    "--check shows what a purge would do today, or where it would stop, and\n"
    "changes no file. --recover brings back the files as they were before a\n"
    "stopped run, only when that loses no record.\n"
    "\n"
    "A purge holds both data files alone, so that no other program writes into\n"
    "them meanwhile; where the host cannot give that hold (\"cannot be held alone\n"
    "on this host\": a network file system, a runner without CAP_LEASE), stop the\n"
    "application and run --application-stopped CONFIG instead, which purges\n"
    "without the hold and cannot protect a record the application writes then.\n"
    "\n"
    "The whole command line is the configuration's name: A.CFG B names the file\n"
    "\"A.CFG B\". Only --help, -h or --version standing alone is an option, and\n"
    "--check, --recover or --application-stopped as the first word; a file\n"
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

}  // namespace

std::optional<std::string> OptionAnswer(const std::string& commandTail) {
  if (commandTail == "--help" || commandTail == "-h") return kUsage;
  if (commandTail == "--version") return "swapwell-purge " SWAPWELL_VERSION "\n";
  return std::nullopt;
}

RunRequest RequestOf(const std::string& commandTail) {
  size_t blank = commandTail.find(' ');
  std::string first = commandTail.substr(0, blank);
  RunRequest request;
  if (first == "--check")
    request.mode = RunMode::kCheck;
  else if (first == "--recover")
    request.mode = RunMode::kRecover;
  else if (first == "--application-stopped")
    request.mode = RunMode::kApplicationStopped;
  else
    return {RunMode::kPurge, commandTail};
  if (blank != std::string::npos) {
    size_t rest = commandTail.find_first_not_of(' ', blank);
    if (rest != std::string::npos) request.configName = commandTail.substr(rest);
  }
  return request;
}
