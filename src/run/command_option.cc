#include "run/command_option.h"

namespace {

constexpr char kUsage[] =
    "Usage: swapwell-purge CONFIG\n"
    "       swapwell-purge --help | -h | --version\n"
    "\n"
    "The daily purge of the Swapwell master file: in the data directory that the\n"
    "sixth item of the configuration file CONFIG names, it moves SWAPWELL.DAT aside\n"
    "as SWAPWELL.BAK, copies every record still wanted into a fresh SWAPWELL.DAT,\n"
    "shows the totals and deletes the backup.\n"
    "\n"
    "The whole command line is the configuration's name: A.CFG B names the file\n"
    "\"A.CFG B\". Only --help, -h or --version standing alone is an option; a file\n"
    "named --help is given as ./--help.\n"
    "\n"
    "When the output is not a terminal, the screen is written as plain rows, and\n"
    "the lines of a stop go to standard error as well.\n"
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
