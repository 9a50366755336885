// The program as a service manager runs it, its output going to the
// journal's stream: JOURNAL_STREAM names the device and inode of that
// stream (here a log file), and every line written on it begins with its
// syslog priority; the screen's blank and frame rows are left out, and a
// stop's lines come once, though standard error is the same stream. Named
// for any other file, it changes nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "screen/exit_status.h"
#include "testing/expected_screen.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"
#include "testing/purge_runs_posix.h"

namespace {

// Each line of `lines` after `priority`.
std::string At(const std::string& priority, const std::string& lines) {
  std::istringstream in(lines);
  std::string prefixed;
  for (std::string line; std::getline(in, line);) prefixed += priority + line + "\n";
  return prefixed;
}

std::string DeviceAndInode(const std::string& path) {
  struct stat found;
  if (stat(path.c_str(), &found) != 0) return "";
  return std::to_string(found.st_dev) + ":" + std::to_string(found.st_ino);
}

TEST(JournalTest, EachLineOnTheJournalsStreamBeginsWithItsPriority) {
  const std::string kRows = ScreenBeforeTheMessages().PlainRows();
  const std::string kJournalRows =
      OutputRow(kRows, 2) + "\n" + OutputRow(kRows, 3) + "\n" + OutputRow(kRows, 11) + "\n";
  const std::string kStopped =
      "swapwell-purge: purge of SWAPWELL.CFG stopped (exit status 1): "
      "Can't find DATA\\SWAPWELL.DAT - FATAL!\n";
  const std::string kTotals = TotalsRows(1, 0);
  const std::string kCompleted =
      "swapwell-purge: purge of SWAPWELL.CFG completed in S s: 1 processed, 0 deleted, 1 "
      "retained\n";
  const std::string kMaster = MasterOf({{"12345", "01-01-60"}});
  for (bool journal : {true, false}) {
    for (bool stops : {true, false}) {
      SCOPED_TRACE(std::string(journal ? "the journal" : "another file") +
                   (stops ? ", a stop" : ", a complete run"));
      TempDir dir;
      LayPurge(dir, kMaster);
      const std::string kStop =
          "Can't find DATA\\SWAPWELL.DAT - FATAL!\n"
          "Found DATA\\SWAPWELL.BAK left by an unfinished purge.\n" +
          AdvisedIn(dir.path, "--check") + " says what to do.\n";
      // The screen's rows, where a line longer than the screen wraps.
      const std::string kStopRows = RowsOfLines(kStop);
      if (stops)
        std::filesystem::rename(dir.File("DATA/SWAPWELL.DAT"), dir.File("DATA/SWAPWELL.BAK"));
      std::string log = dir.File("purge.log");
      WriteBytes(log, "");
      WriteBytes(dir.File("other.log"), "");
      std::vector<std::string> prefix =
          TodaysClock({"env", "JOURNAL_STREAM=" +
                                  DeviceAndInode(dir.File(journal ? "purge.log" : "other.log"))});

      int status = WaitForPurge(StartPurge({dir.path, log, prefix}));
      EXPECT_EQ(status, stops ? kExitFatalStop : kExitComplete);
      // The last line's time, and its end (RunTest.TheLastLineSaysHowTheRunEnded).
      std::string written =
          std::regex_replace(ReadBytes(log), std::regex(" in [0-9]+\\.[0-9][0-9] s"), " in S s");
      written = std::regex_replace(written, std::regex("; data [^\n]*; ended [^\n]*"), "");
      // Standard output, then standard error: both are the same stream here,
      // so on the journal a stop's lines are there once. The journal has no
      // blank rows and no rows of frame characters only (the banner's 1 and
      // 4); any other file gets every row.
      std::string expected;
      if (journal && stops)
        expected = At("<6>", kJournalRows) + At("<3>", kStopRows + kStopped);
      else if (journal)
        expected = At("<6>", kJournalRows + kTotals) + At("<5>", kCompleted);
      else if (stops)
        expected = kRows + kStopRows + kStopped + kStop + kStopped;
      else
        expected = kRows + kTotals + kCompleted;
      EXPECT_EQ(written, expected);
    }
  }
}

}  // namespace
