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
  for (char c : word) {
    if (c == '\'')
      quoted.append("'\\''");
    else
      quoted.push_back(c);
  }
  return quoted.append("'");
}

}  // namespace

std::string PastableCommand(const std::vector<std::string>& words, const std::string& directory) {
  std::string command;
  if (!directory.empty()) command.append("cd ").append(ShellWord(directory)).append(" && ");
  command.append("swapwell-purge");
  for (const std::string& word : words) command.append(" ").append(ShellWord(word));
  return command;
}
