#include "screen/stop.h"

#include <cstdlib>

namespace {

[[noreturn]] void StopWith(ConsoleScreen& screen, std::initializer_list<std::string> lines,
                           ExitStatus status) {
  for (const std::string& line : lines) screen.WriteLine(line);
  EndRun(screen, status);
}

}  // namespace

void FatalStop(ConsoleScreen& screen, std::initializer_list<std::string> lines) {
  StopWith(screen, lines, kExitFatalStop);
}

void FailureStop(ConsoleScreen& screen, std::initializer_list<std::string> lines) {
  screen.SetColour(Colour::kLightRed);
  StopWith(screen, lines, kExitFailure);
}

void EndRun(ConsoleScreen& screen, ExitStatus status) {
  screen.Close();
  std::exit(status);
}
