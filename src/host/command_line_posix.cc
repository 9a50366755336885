#include "host/command_line.h"

std::string HostCommandText(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

namespace {

// A word as sh reads it back: as it is where no character is special to
// the shell, else in single quotes (a quote inside as '\'').
std::string ShellWord(const std::string& word) {
  constexpr char kPlain[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789@%+=:,./_-";
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string PastableCommand(const std::vector<std::string>& words, const std::string& directory) {
  std::string command = directory.empty() ? "" : "cd " + ShellWord(directory) + " && ";
  command += "swapwell-purge";
  for (const std::string& word : words) command += " " + ShellWord(word);
  return command;
}
