#pragma once

#include <string>
#include <string_view>

// For the Windows host files and their tests only: what follows the
// program's name in a command line, exactly as typed, quotes included. The
// name is cut off as the C runtime does for argv[0]: it ends at the first
// blank or tab outside double quotes, so `"C:\Program Files\PURGE.EXE"
// A.CFG` and `PURGE A.CFG` both give "A.CFG"; the blanks and tabs after the
// name go with it.
std::string TextAfterProgramName(std::string_view commandLine);
