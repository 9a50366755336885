/*
 * Splits the command tail at its first blank into mode and configuration name; an unknown first
 * word makes the whole tail a purge's name.
 */
#include "run/run_mode.h"

RunRequest RequestOf(const std::string& commandTail) {
  size_t blank = commandTail.find(' ');
  std::string first = commandTail.substr(0, blank);
  RunRequest request;
  if (first == "--check")
    request.mode = RunMode::kCheck;
  else if (first == "--recover")
    request.mode = RunMode::kRecover;
  else
    return {RunMode::kPurge, commandTail};
  // A mode's word alone leaves the name empty.
  if (blank != std::string::npos) {
    size_t rest = commandTail.find_first_not_of(' ', blank);
    if (rest != std::string::npos) request.configName = commandTail.substr(rest);
  }
  return request;
}
