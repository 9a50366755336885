/*
 * Runs a script in a detached tmux session and talks to it through shell commands. The constructor
 * writes the configuration and starts the server; Tmux reaches that server through the same socket
 * path, and the destructor ends it.
 */
#include "testing/tmux_terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

std::string Output(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  pclose(pipe);
  return output;
}

}  // namespace

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

TmuxTerminal::TmuxTerminal(const std::string& script, const std::string& cwd, int columns,
                           int rows) {
  WriteBytes(dir.File("tmux.conf"), "set -g status off\n");
  // The script is quoted twice because two shells unwrap it: the one std::system starts and the
  // one tmux starts.
  std::string start = "env LANG=C.UTF-8 tmux -S " + ShellQuote(dir.File("socket")) + " -f " +
                      ShellQuote(dir.File("tmux.conf")) + " new-session -d -x " +
                      std::to_string(columns) + " -y " + std::to_string(rows) + " -c " +
                      ShellQuote(cwd) + " " + ShellQuote("sh -c " + ShellQuote(script));
  started = std::system(start.c_str()) == 0;
  if (!started) ADD_FAILURE() << "tmux would not start: " << start;
}

TmuxTerminal::~TmuxTerminal() {
  // Runs before the member `dir` is destroyed, while the socket is still there to reach the
  // server.
  if (started) Tmux("kill-server");
}

std::string TmuxTerminal::Tmux(const std::string& arguments) const {
  return Output("tmux -S " + ShellQuote(dir.File("socket")) + " " + arguments);
}
