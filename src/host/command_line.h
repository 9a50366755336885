#pragma once

#include <string>

// The command line as this host hands it to the program: the text after the
// program's name, not yet trimmed (run/command_option.h does that).
// - POSIX: the arguments after the program's name joined by single blanks;
//   the shell has already split the line and taken its quotes away.
// - Windows: the process's one command line (GetCommandLineW; argv is not
//   used), as TextAfterProgramName (command_line_win32.h) cuts it, in UTF-8.
std::string HostCommandText(int argc, const char* const* argv);
