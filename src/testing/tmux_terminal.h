#pragma once

// A real terminal emulator for the end-to-end tests (POSIX): a detached
// tmux session on a private socket, running a shell script, read back with
// tmux's own commands and ended with its server.

#include <string>

#include "testing/test_files.h"

// Single quotes around `word`, for a shell.
std::string ShellQuote(const std::string& word);

struct TmuxTerminal {
  // Starts `script` (sh) in `cwd` in a terminal `columns` by `rows`, in the
  // C.UTF-8 locale and without a status line; the test has failed when it
  // cannot.
  TmuxTerminal(const std::string& script, const std::string& cwd, int columns = 80, int rows = 25);
  ~TmuxTerminal();
  TmuxTerminal(const TmuxTerminal&) = delete;
  TmuxTerminal& operator=(const TmuxTerminal&) = delete;

  // What the tmux command `arguments` (quoted as a shell wants them) prints.
  std::string Tmux(const std::string& arguments) const;
  // A file beside the socket, for the script to leave what it found.
  std::string File(const std::string& name) const { return dir.File(name); }

  TempDir dir;
  bool started = false;
};
