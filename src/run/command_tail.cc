/*
 * Trims blanks only, not tabs; text of nothing but blanks gives "".
 */
#include "run/command_tail.h"

std::string CommandTail(std::string_view hostText) {
  size_t first = hostText.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(hostText.substr(first, hostText.find_last_not_of(' ') - first + 1));
}
