#include "screen/stop.h"

#include <cstdlib>

#include "host/process.h"
#include "host/terminal.h"
#include "screen/screen_text.h"

namespace {

// Every stop ends here: its lines at the cursor, then the end of the run, by
// `signal` when one asked for it. When the screen goes to a log, its lines
// go to standard error too, so that a scheduler that reports what a job
// writes there (cron mails it) reports exactly the runs that failed. Each
// line shows as its cells do: no byte of a name reaches the reader raw. The
// copy follows the screen, so a log that takes both streams reads in order.
[[noreturn]] void StopWith(ConsoleScreen& screen, const StopLines& lines,
                           ExitStatus status, int signal = 0) {
  std::string plain;
  for (const std::string& line : lines) {
    screen.WriteLine(line);
    for (char32_t character : ToScreenCharacters(line)) AppendUtf8(character, &plain);
    plain += '\n';
  }
  screen.Close();
  if (screen.output == OutputKind::kNoTerminal) WriteErrorOutput(plain);
  if (signal == 0) EndRun(screen, status);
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
