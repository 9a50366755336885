#include "screen/stop.h"

#include <cstdlib>

#include "host/process.h"

namespace {

// Every stop comes here: its lines at the cursor, then the end of the run,
// by `signal` when one asked for it.
[[noreturn]] void StopWith(ConsoleScreen& screen, const StopLines& lines,
                           ExitStatus status, int signal = 0) {
  for (const std::string& line : lines) screen.WriteLine(line);
  if (signal == 0) EndRun(screen, status);
  screen.Close();
  EndBySignal(signal);
}

}  // namespace

void FatalStop(ConsoleScreen& screen, const StopLines& lines) {
  StopWith(screen, lines, kExitFatalStop);
}

void FailureStop(ConsoleScreen& screen, const StopLines& lines) {
  screen.SetColour(Colour::kLightRed);
  StopWith(screen, lines, kExitFailure);
}

void SignalStop(ConsoleScreen& screen, int signal, const StopLines& lines) {
  StopLines all = {"Stopped by " + SignalName(signal) + "."};
  all.insert(all.end(), lines.begin(), lines.end());
  screen.SetColour(Colour::kLightRed);
  StopWith(screen, all, kExitFailure, signal);
}

void StopIfAsked(ConsoleScreen& screen, const StopLines& lines) {
  if (int signal = StopSignal(); signal != 0) SignalStop(screen, signal, lines);
}

void EndRun(ConsoleScreen& screen, ExitStatus status) {
  screen.Close();
  std::exit(status);
}
