#pragma once

#include <string>
#include <string_view>

// The command tail: the host's text after the program's name
// (host/command_line.h) with leading and trailing blanks dropped and letter
// case kept. It is used whole: `swapwell-purge A.CFG B` names the file
// "A.CFG B".
std::string CommandTail(std::string_view hostText);
