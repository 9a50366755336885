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
  // An option is answered, or refused, before anything of the screen is
  // drawn or any file looked at.
  if (std::optional<OptionAnswer> answer = AnswerOf(commandTail)) {
    if (answer->refused) {
      WriteErrorOutput(answer->text);
      return kExitBadCommandLine;
    }
    WritePlainOutput(answer->text);
    return kExitComplete;
  }
  WatchStopSignals();
  OutputKind output = FindOutputKind();
  if (output == OutputKind::kScreen) RestoreTerminalOnQuit();
  ConsoleScreen screen(output);
  RunDailyPurge(screen, commandTail);
}
