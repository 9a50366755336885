/*
 * Cuts the program's name off the raw Windows command line, and builds a command line for cmd in
 * which the directory alone is quoted.
 */
#include "host/command_line.h"

#include <windows.h>

#include "host/command_line_win32.h"
#include "host/wide_text_win32.h"

std::string HostCommandText(int, const char* const*) {
  return TextAfterProgramName(Utf8Of(GetCommandLineW()));
}

std::string TextAfterProgramName(std::string_view commandLine) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  size_t i = 0;
  // A quote only switches the state, so blanks between quotes do not end the name. If a quote is
  // left open, the scan runs to the end and the result is empty.
  for (bool quoted = false; i < commandLine.size(); ++i) {
    if (commandLine[i] == '"')
      quoted = !quoted;
    else if (!quoted && isBlank(commandLine[i]))
      break;
  }
  while (i < commandLine.size() && isBlank(commandLine[i])) ++i;
  return std::string(commandLine.substr(i));
}

std::string PastableCommand(const std::vector<std::string>& words, const std::string& directory) {
  // cmd's cd takes its quotes off; /d changes the drive as well.
  std::string command = directory.empty() ? "" : "cd /d \"" + directory + "\" && ";
  command += "swapwell-purge";
  for (const std::string& word : words) command += " " + word;
  return command;
}
