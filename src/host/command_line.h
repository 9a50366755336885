#pragma once

#include <string>
#include <vector>

// The command line as this host hands it to the program: the text after the
// program's name, not yet trimmed (run/command_option.h does that).
// - POSIX: the arguments after the program's name joined by single blanks;
//   the shell has already split the line and taken its quotes away.
// - Windows: the process's one command line (GetCommandLineW; argv is not
//   used), as TextAfterProgramName (command_line_win32.h) cuts it, in UTF-8.
std::string HostCommandText(int argc, const char* const* argv);

// A command line the operator pastes into this host's shell, from any
// directory, to run the program as `words` ask: each word as it is
// (POSIX: quoted for sh where it holds anything but letters, digits and
// @%+=:,./_-; Windows: as typed, since the program takes its own command
// line whole, quotes and blanks included), joined by blanks after
// "swapwell-purge", and first a change to `directory` when it is not "":
//   cd /srv/swapwell && swapwell-purge --check /srv/swapwell/SWAPWELL.CFG
//   cd /d "C:\MY DATA" && swapwell-purge --check C:\MY DATA\SWAPWELL.CFG
std::string PastableCommand(const std::vector<std::string>& words, const std::string& directory);
