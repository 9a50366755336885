#include "screen/stop.h"

#include <cstdlib>
#include <vector>

#include "host/process.h"

namespace {

// Every stop comes here: its lines at the cursor, then the end of the run,
// by `signal` when one asked for it.
[[noreturn]] void StopWith(ConsoleScreen& screen, const std::vector<std::string>& lines,
                           ExitStatus status, int signal = 0) {
  for (const std::string& line : lines) screen.WriteLine(line);
  if (signal == 0) EndRun(screen, status);
  screen.Close();
  EndBySignal(signal);
}

}  // namespace

void FatalStop(ConsoleScreen& screen, std::initializer_list<std::string> lines) {
  StopWith(screen, lines, kExitFatalStop);
}

void FailureStop(ConsoleScreen& screen, std::initializer_list<std::string> lines) {
  screen.SetColour(Colour::kLightRed);
  StopWith(screen, lines, kExitFailure);
}

void SignalStop(ConsoleScreen& screen, int signal, std::initializer_list<std::string> lines) {
  std::vector<std::string> all = {"Stopped by " + SignalName(signal) + "."};
  all.insert(all.end(), lines.begin(), lines.end());
  screen.SetColour(Colour::kLightRed);
  StopWith(screen, all, kExitFailure, signal);
}

void StopIfAsked(ConsoleScreen& screen, std::initializer_list<std::string> lines) {
  if (int signal = StopSignal(); signal != 0) SignalStop(screen, signal, lines);
}

void EndRun(ConsoleScreen& screen, ExitStatus status) {
  screen.Close();
  std::exit(status);
}
