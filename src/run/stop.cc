/*
 * Ends the run early or at its end: a stop's lines go to the screen first, then the screen is
 * closed and the process exits with the status.
 */
#include "run/stop.h"

#include <cstdlib>

namespace {

constexpr int kLightRed = 12;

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
  screen.SetColour(kLightRed);
  StopWith(screen, lines, kExitFailure);
}

void EndRun(ConsoleScreen& screen, ExitStatus status) {
  // std::exit does not destroy the callers' local objects, so the screen is closed by hand to get
  // its last changes out.
  screen.Close();
  std::exit(status);
}
