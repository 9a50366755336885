#include "run/command_tail.h"

std::string CommandTail(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  size_t first = tail.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return tail.substr(first, tail.find_last_not_of(' ') - first + 1);
}
