// The Windows build's program in a terminal, under wine: Ctrl-C typed while
// a run is in its pass. The windows preset's windows-terminal test runs this
// binary with the program and its launcher in SWAPWELL_PURGE_PROGRAM and
// SWAPWELL_PURGE_LAUNCHER (cmake/windows-tests.cmake); the POSIX build's own
// tests leave it out. The run is in a detached 80x25 tmux session on a
// private socket, and the key goes in with send-keys.
//
// What it cannot show: what a Windows shell or scheduler shows for the exit
// code (wine hands a Unix shell only its low byte), and a Windows console's
// own echo of the key (the terminal echoes "^C" where the cursor is, ahead
// of the program's stop line).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "testing/lifecycle_check.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"
#include "testing/tmux_terminal.h"

namespace {

constexpr int kControlCExit = 0xC000013A & 0xFF;  // STATUS_CONTROL_C_EXIT, as a shell sees it

// Waits up to a minute for `path` to appear.
bool Appears(const std::string& path) {
  for (int waited = 0; waited < 6000 && !PathExists(path); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return PathExists(path);
}

TEST(WineTerminalTest, CtrlCTypedDuringThePassStopsTheRunWhereItIsSafe) {
  if (std::getenv("SWAPWELL_PURGE_LAUNCHER") == nullptr)
    GTEST_SKIP() << "drives the Windows build's program: run as windows-terminal does";
  std::vector<Row> rows;
  std::vector<Row> kept;
  for (int i = 1; i <= 400000; ++i) {  // 114 MB, so that the pass lasts
    rows.push_back({"12345", i % 2 == 0 ? "03-07-89" : "01-01-60", "old " + std::to_string(i)});
    if (i % 2 != 0) kept.push_back(rows.back());
  }
  TempDir dir, files;
  PurgeCase purge = SmallPurgeCase(dir, MasterOf(rows), MasterOf(kept));

  std::string command;
  for (const std::string& word : PurgeCommand()) command += ShellQuote(word) + " ";
  // The shell is in the terminal's foreground group with the program and
  // gets the interrupt too: with a trap it waits, and writes the status.
  std::string script = "trap : INT\n" + command + "SWAPWELL.CFG\necho $? >" +
                       ShellQuote(files.File("status")) + "\nexec sleep 60\n";
  TmuxTerminal terminal(script, dir.path);
  ASSERT_TRUE(terminal.started);
  bool renamed = Appears(dir.File("DATA/SWAPWELL.BAK"));
  terminal.Tmux("send-keys C-c");
  bool ended = Appears(files.File("status"));
  std::string screen = terminal.Tmux("capture-pane -p -e");
  ASSERT_TRUE(renamed && ended) << screen;
  int status = std::atoi(ReadBytes(files.File("status")).c_str());

  if (status == 0) {
    EXPECT_EQ(LifecycleOf(purge), Lifecycle::kBackupDeleted);
    GTEST_SKIP() << "the run had passed its last safe point when the key came";
  }
  EXPECT_EQ(status, kControlCExit);
  // The stop line in light red (SGR 91), the note after it.
  EXPECT_NE(screen.find("\x1b[91mStopped by Ctrl-C.\n"
                        "The master is as it was before the purge.\n"),
            std::string::npos)
      << screen;
  ExpectStoppedInThePass(purge);
}

}  // namespace
