#include "host/command_line.h"
#include "host/process.h"
#include "host/terminal.h"
#include "screen/console_screen.h"
#include "screen/exit_status.h"
#include "run/command_option.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  OpenMissingStandardStreams();
  std::string commandTail = CommandTail(HostCommandText(argc, argv));
  // An option is answered before anything of the screen is drawn.
  if (std::optional<std::string> answer = OptionAnswer(commandTail)) {
    WritePlainOutput(*answer);
    return kExitComplete;
  }
  WatchStopSignals();
  OutputKind output = FindOutputKind();
  if (output == OutputKind::kScreen) RestoreTerminalOnQuit();
  ConsoleScreen screen(output);
  RunDailyPurge(screen, commandTail);
}
