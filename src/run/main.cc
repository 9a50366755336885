#include "host/command_line.h"
#include "host/process.h"
#include "host/terminal.h"
#include "screen/console_screen.h"
#include "run/command_tail.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  OpenMissingStandardStreams();
  WatchStopSignals();
  ConsoleScreen screen(OutputIsTerminal());
  RunDailyPurge(screen, CommandTail(HostCommandText(argc, argv)));
}
