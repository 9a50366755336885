#pragma once

#include <optional>
#include <string>

// The program's only options. When the whole command tail
// (run/command_tail.h) is exactly "--help" or "-h", the answer is the usage;
// when it is "--version", the program's name and version. Any other tail is
// the name of a configuration file (nullopt), so a file named --help is
// reached as ./--help, and "--help x" names the file "--help x".
std::optional<std::string> OptionAnswer(const std::string& commandTail);
