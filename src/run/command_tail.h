#pragma once

#include <string>

// The command tail: the program's arguments joined by single blanks, with
// leading and trailing blanks dropped and letter case kept. It is used whole:
// `swapwell-purge A.CFG B` names the file "A.CFG B".
std::string CommandTail(int argc, const char* const* argv);
