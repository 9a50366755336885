// The program as shipped, disturbed from outside at moments spread over a
// run on a master of a few hundred MiB: before the rename, during the
// pass, while the new master is flushed and after. SIGKILL ends it at once;
// an interrupt, a termination or a hangup asks it to stop, and it stops at
// its next safe point with the screen in the log. Wherever the run ends,
// the data directory must be in a row of the lifecycle table with every old
// record whole, and the next run must keep the promise.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "screen/exit_status.h"
#include "testing/expected_screen.h"
#include "testing/large_master.h"
#include "testing/lifecycle_check.h"
#include "testing/proof_summary.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"
#include "testing/purge_runs_posix.h"

namespace {

using enum Lifecycle;
using Clock = std::chrono::steady_clock;

constexpr int64_t kRecords = 600'000;  // 170 MB

// A data directory over a large master, laid afresh for each run, and how
// long an undisturbed run of it takes.
struct LargePurge : LargePurgeCase {
  double runSeconds = 0;

  LargePurge() : LargePurgeCase(kRecords) {
    // The shorter of the second and third runs (the first reads a master not
    // yet cached): on a shared machine one run may take longer than most, and
    // the moments spread over it would then fall after most runs had ended.
    for (int run = 1; run <= 3; ++run) {
      Lay();
      Clock::time_point start = Clock::now();
      EXPECT_EQ(WaitForPurge(StartPurge({dir.path})), kExitComplete);
      double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (run == 2 || seconds < runSeconds) runSeconds = seconds;
      EXPECT_EQ(LifecycleOf(purge), kBackupDeleted);
    }
  }

  // `count` moments: a few at once (before or around the rename), the rest
  // spread evenly over a whole run as measured on this file system, the
  // last at its end (while the new master is flushed, or just after).
  std::vector<double> Moments(int count) const {
    std::vector<double> delays = {0, 0.0005, 0.001, 0.002, 0.003};
    int spread = count - static_cast<int>(delays.size());
    for (int i = 1; i <= spread; ++i) delays.push_back(runSeconds * i / spread);
    return delays;
  }

  // Starts a run, sends `signal` after `delay` seconds and waits for it.
  int Disturb(double delay, int signal, const PurgeStart& start) {
    pid_t child = StartPurge(start);
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    kill(child, signal);
    return WaitForPurge(child);
  }

  // Runs that follow, on the real clock.
  PurgeRunner Runner() {
    return
        [this](const std::vector<std::string>& arguments) { return RunPurge(arguments, dir.path); };
  }

  std::string Seconds() const {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", runSeconds);
    return text;
  }
};

// The log of a killed run that had begun to change the files holds the
// rows written before it did: the banner and the status line.
TEST(KillTest, AKillAtAnyMomentLosesNoRecord) {
  LargePurge large;
  std::string log = large.dir.File("purge.log");
  ProofTally tally;
  // Wherever a kill lands, the master's name holds a whole master: the old
  // one, or the complete new one.
  tally.masterAlwaysWhole = true;
  // 50, unless SWAPWELL_KILLS asks for another count (the runs on each file
  // system take fewer).
  const char* kills = std::getenv("SWAPWELL_KILLS");
  std::vector<double> moments = large.Moments(kills != nullptr ? std::atoi(kills) : 50);
  for (double delay : moments) {
    SCOPED_TRACE("killed after " + std::to_string(delay) + " s");
    large.Lay();
    int status = large.Disturb(delay, SIGKILL, {large.dir.path, log});
    if (status == kExitComplete)
      tally.Count("finished");
    else
      EXPECT_EQ(status, 128 + SIGKILL);
    Lifecycle row = LifecycleOf(large.purge);
    std::string output = ReadBytes(log);
    // A kill that came after the run had written its last line (while the
    // process was ending: a sanitizer's exit work, say) found it finished.
    bool finishedFirst =
        output.find("swapwell-purge: purge of SWAPWELL.CFG completed in ") != std::string::npos;
    if (finishedFirst) {
      EXPECT_EQ(row, kBackupDeleted) << output;
    }
    if (status != kExitComplete && !finishedFirst) tally.Count("mid-run");
    if (status != kExitComplete && row != kUntouched && !finishedFirst) {
      EXPECT_EQ(OutputRow(output, 11), "                 Daily Swapwell purge process running...")
          << output;
      // Below them, at most the totals: the last kills come after the pass,
      // some while the new master is flushed.
      std::string below = RowsFrom(output, 12);
      EXPECT_TRUE(below.empty() || below.starts_with(kTotalsStart)) << output;
    }
    tally.NextRunsAfter(large.purge, row, large.Runner());
  }
  AddToProofSummary("kills: " + std::to_string(moments.size()) + " SIGKILLs spread over a " +
                    large.Seconds() + " s run on a master of " +
                    std::to_string(large.purge.oldMaster.size >> 20) + " MiB: left " +
                    tally.RowsLeft() + " (" + tally.Of("mid-run") +
                    " landed while the run was running, " + tally.Of("finished") +
                    " of the runs ended before their kill); each followed by a check that changed "
                    "nothing, a next run, a recovery (" +
                    std::to_string(tally.restored) +
                    " mended the files a run left) and a purge that left the expected new master");
}

// With its output going to a log: the log holds the whole screen, ending in
// the stop line and, once the stop has put the old master back, the note
// that says so; a shell sees 128 + the signal's number.
TEST(SignalTest, AStopSignalStopsTheRunAtASafePointAndTheLogSaysSo) {
  LargePurge large;
  std::string log = large.dir.File("purge.log");
  ProofTally tally;
  tally.masterAlwaysWhole = true;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    std::string name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
    for (double delay : large.Moments(10)) {
      SCOPED_TRACE(name + " after " + std::to_string(delay) + " s");
      large.Lay();
      std::filesystem::remove(log);
      int status = large.Disturb(delay, signal, {large.dir.path, log});
      tally.Count("runs");
      Lifecycle row = LifecycleOf(large.purge);
      // The last line's end, the data directory and the time, aside
      // (RunTest.TheLastLineSaysHowTheRunEnded).
      std::string output =
          std::regex_replace(ReadBytes(log), std::regex("; (data [^\n]*; )?ended [^\n]*"), "");
      if (output.empty()) {
        // The signal came before the program had begun to watch for it.
        tally.Count("unwatched");
        EXPECT_EQ(status, 128 + signal);
        EXPECT_EQ(row, kUntouched);
      } else if (status == kExitComplete) {
        tally.Count("finished");
        EXPECT_EQ(row, kBackupDeleted);
        EXPECT_NE(output.find("Total records retained:"), std::string::npos) << output;
      } else {
        EXPECT_EQ(status, 128 + signal) << output;
        // A stop in the pass puts the old master back: whenever the run
        // stopped, the master is as it was.
        EXPECT_EQ(row, kUntouched);
        std::string stop = "Stopped by " + name + ".\n";
        // From row 12, or below the totals when the stop came after them.
        bool totalsShown = output.find("Total records processed:") != std::string::npos;
        bool putBack =
            output.find("The master is as it was before the purge.\n") != std::string::npos;
        EXPECT_TRUE(putBack || !totalsShown) << output;
        if (putBack) {
          stop += "The master is as it was before the purge.\n";
          tally.Count("put back");
        }
        stop += "Run the purge again.\n";
        EXPECT_EQ(OutputRow(output, 11),
                  "                 Daily Swapwell purge process running...");
        stop += "swapwell-purge: purge of SWAPWELL.CFG stopped (exit status " +
                std::to_string(128 + signal) + "): Stopped by " + name + ".\n";
        // Then the same lines again, from standard error, which goes to the log too.
        EXPECT_EQ(RowsFrom(output, totalsShown ? 16 : 12), stop + stop) << output;
        EXPECT_NE(row, kBackupDeleted) << "a stopped run deletes no backup";
      }
      tally.NextRunsAfter(large.purge, row, large.Runner());
    }
  }

  // A hangup ignored by the caller (nohup) stays ignored: the run goes on.
  large.Lay();
  EXPECT_EQ(large.Disturb(large.runSeconds / 2, SIGHUP, {large.dir.path, log, {"nohup"}}),
            kExitComplete)
      << ReadBytes(log);
  EXPECT_EQ(LifecycleOf(large.purge), kBackupDeleted);

  AddToProofSummary("signals: " + tally.Of("runs") +
                    " SIGTERMs, SIGINTs and SIGHUPs spread over a " + large.Seconds() +
                    " s run, output to a log: left " + tally.RowsLeft() + " (" +
                    tally.Of("finished") + " ended before their signal, " + tally.Of("unwatched") +
                    " got it before the program watched for it, " + tally.Of("put back") +
                    " put the old master back); each log ends in its stop line; each "
                    "run followed by a check, a next run, a recovery (" +
                    std::to_string(tally.restored) +
                    " restored) and a purge; a run under nohup went on through SIGHUP");
}

}  // namespace
