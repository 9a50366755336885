#include "screen/stop.h"

#include <cstdlib>

#include "host/terminal.h"
#include "screen/screen_text.h"

namespace {

// Every stop ends here. When the screen goes to a log, its lines go to
// standard error too, so that a scheduler that reports what a job writes
// there (cron mails it) reports exactly the runs that failed. Each line
// shows as its cells do: no byte of a name reaches the reader raw. The copy
// follows the screen, so a log that takes both streams reads in order.
[[noreturn]] void StopWith(ConsoleScreen& screen, std::initializer_list<std::string> lines,
                           ExitStatus status) {
  std::string plain;
  for (const std::string& line : lines) {
    screen.WriteLine(line);
    for (char32_t character : ToScreenCharacters(line)) AppendUtf8(character, &plain);
    plain += '\n';
  }
  screen.Close();
  if (screen.output == OutputKind::kNoTerminal) WriteErrorOutput(plain);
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
