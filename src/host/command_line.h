#pragma once

#include <string>
#include <string_view>

// The command line as this host hands it to the program: the text after the
// program's name, not yet trimmed (run/command_tail.h does that).
// - POSIX: the arguments after the program's name joined by single blanks;
//   the shell has already split the line and taken its quotes away.
// - Windows: the process's one command line (GetCommandLineW; argv is not
//   used), as TextAfterProgramName cuts it, in UTF-8.
std::string HostCommandText(int argc, const char* const* argv);

// Windows: what follows the program's name in a command line, exactly as
// typed, quotes included. The name is cut off as the C runtime does for
// argv[0]: it ends at the first blank or tab outside double quotes, so
// `"C:\Program Files\PURGE.EXE" A.CFG` and `PURGE A.CFG` both give "A.CFG";
// the blanks and tabs after the name go with it.
std::string TextAfterProgramName(std::string_view commandLine);
