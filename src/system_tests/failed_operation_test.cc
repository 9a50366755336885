// Every file operation of a complete run, failed one at a time, in the
// program as shipped: a preloaded interposer (src/testing/fault_injection.c)
// makes the Nth operation on the run's files fail. Each failure must be
// reported with the operation that failed, leave the data directory in the
// row of the lifecycle table that the operation belongs to, with every old
// record whole, and be followed by a next run that keeps the promise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "screen/exit_status.h"
#include "master/record_file.h"
#include "testing/expected_screen.h"
#include "testing/lifecycle_check.h"
#include "testing/proof_summary.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"
#include "testing/purge_runs_posix.h"

namespace {

using enum Lifecycle;

// Four and a half read buffers of records, one in ten dropped: the kept
// ones fill the new master's buffer (two read buffers) twice, so the new
// master is written out three times.
constexpr int64_t kBuffer = kBufferRecords;
static_assert(kNewMasterBufferRecords == 2 * kBuffer);
const std::vector<Row> kMaster = [] {
  std::vector<Row> rows;
  for (int64_t i = 1; i <= 4 * kBuffer + kBuffer / 2; ++i) {
    rows.push_back({i % 20 == 3 ? "00000" : "12345", i % 20 == 7 ? "12-21-26" : "01-01-60",
                    "record " + std::to_string(i)});
  }
  return rows;
}();
const std::string kNewMaster = [] {
  std::vector<Row> kept;
  for (const Row& row : kMaster)
    if (row.code != "00000" && row.date != "12-21-26") kept.push_back(row);
  return MasterOf(kept);
}();

std::string ReadingRecord(int64_t n) {
  return "reading record " + std::to_string(n) + " of DATA\\SWAPWELL.DAT";
}

const std::string kGivingOwner = "setting the owner and mode of DATA\\SWAPWELL.DAT";
const std::string kRenaming = "renaming DATA\\SWAPWELL.DAT to DATA\\SWAPWELL.BAK";

struct Step {
  std::string operation;  // as the interposer numbers it: kind and file
  std::string report;     // what the error report says was being done
  Lifecycle left;         // where a failure of this operation leaves the files
  // How the stop undoes the rotation so far, so that the files are as
  // before the run: the new master without a name let go; named as the
  // backup, deleted; exchanged with the master, the names exchanged back and
  // it deleted.
  enum { kNothingToUndo, kLetGo, kDropNew, kPutBack } undo = kNothingToUndo;
};
constexpr auto kLetGo = Step::kLetGo;
constexpr auto kDropNew = Step::kDropNew;
constexpr auto kPutBack = Step::kPutBack;

// The operations of each undo, after the one that failed.
std::vector<std::string> UndoSteps(const Step& step) {
  switch (step.undo) {
    case Step::kDropNew: return {"delete DATA/SWAPWELL.BAK", "fsync DATA/"};
    case Step::kPutBack:
      return {"rename DATA/SWAPWELL.BAK", "delete DATA/SWAPWELL.BAK", "fsync DATA/"};
    default: return {};
  }
}

// The file operations of a complete run over kMaster, in order.
const Step kCompleteRun[] = {
    {"open SWAPWELL.CFG", "opening SWAPWELL.CFG", kUntouched},
    {"read SWAPWELL.CFG", "reading item 1 of SWAPWELL.CFG", kUntouched},
    {"read SWAPWELL.CFG", "reading item 1 of SWAPWELL.CFG", kUntouched},  // finds the end
    {"close SWAPWELL.CFG", "closing SWAPWELL.CFG", kUntouched},
    {"open DATA/", "locking DATA\\", kUntouched},  // held until the process ends
    {"lock DATA/", "locking DATA\\", kUntouched},  // a lock the host cannot give
    {"open DATA/SWAPWELL.DAT", "opening DATA\\SWAPWELL.DAT", kUntouched},  // the pass's input
    // The new master with no name (the interposer names it by its
    // directory until it has one), given the old one's owner and mode.
    {"open DATA/.", "creating DATA\\SWAPWELL.DAT", kUntouched},
    {"chown DATA/.", kGivingOwner, kUntouched, kLetGo},
    {"xattr DATA/.", kGivingOwner, kUntouched, kLetGo},  // no ACL of its own
    {"chmod DATA/.", kGivingOwner, kUntouched, kLetGo},
    // The pass, from the master under its own name (up to its length as
    // found: no read finds its end).
    {"read DATA/SWAPWELL.DAT", ReadingRecord(1), kUntouched, kLetGo},
    {"read DATA/SWAPWELL.DAT", ReadingRecord(kBuffer + 1), kUntouched, kLetGo},
    {"read DATA/SWAPWELL.DAT", ReadingRecord(2 * kBuffer + 1), kUntouched, kLetGo},
    {"write DATA/.", "writing DATA\\SWAPWELL.DAT", kUntouched, kLetGo},  // the first buffer
    {"read DATA/SWAPWELL.DAT", ReadingRecord(3 * kBuffer + 1), kUntouched, kLetGo},
    {"read DATA/SWAPWELL.DAT", ReadingRecord(4 * kBuffer + 1), kUntouched, kLetGo},
    {"write DATA/.", "writing DATA\\SWAPWELL.DAT", kUntouched, kLetGo},  // the second
    {"write DATA/.", "writing DATA\\SWAPWELL.DAT", kUntouched, kLetGo},  // the rest
    {"fsync DATA/.", "flushing DATA\\SWAPWELL.DAT", kUntouched, kLetGo},
    // The cut-over: named as the backup, exchanged with the master.
    {"link DATA/SWAPWELL.BAK", kRenaming, kUntouched, kLetGo},
    {"rename DATA/SWAPWELL.BAK", kRenaming, kUntouched, kDropNew},
    // The directory is flushed through the descriptor its lock holds.
    {"fsync DATA/", "flushing the directory of DATA\\SWAPWELL.DAT", kUntouched, kPutBack},
    {"delete DATA/SWAPWELL.BAK", "deleting DATA\\SWAPWELL.BAK", kUntouched, kPutBack},
    {"close DATA/SWAPWELL.DAT", "closing DATA\\SWAPWELL.DAT", kBackupDeleted},
    {"close DATA/SWAPWELL.BAK", "closing DATA\\SWAPWELL.BAK", kBackupDeleted},
    {"fsync DATA/", "flushing the directory of DATA\\SWAPWELL.DAT", kBackupDeleted},
};

// A run of the program with operation `failAt` (0: none) failing with
// `error`; the operations it did land in `log`, one line each.
// `environment` adds to the interposer's settings; `arguments` are the
// program's.
ProgramRun RunWithFault(const std::string& dir, int failAt, int error, const std::string& log,
                        const std::vector<std::string>& environment = {},
                        const std::vector<std::string>& arguments = {"SWAPWELL.CFG"}) {
  std::vector<std::string> prefix = WithFaultInterposer(
      dir, {"SWAPWELL_FAULT_AT=" + std::to_string(failAt),
            "SWAPWELL_FAULT_ERRNO=" + std::to_string(error), "SWAPWELL_FAULT_LOG=" + log});
  prefix.insert(prefix.end(), environment.begin(), environment.end());
  return RunPurge(arguments, dir, TodaysClock(prefix));
}

// The logged operations without their numbers, checking the numbering.
std::vector<std::string> OperationsIn(const std::string& log) {
  std::vector<std::string> operations;
  std::istringstream lines(ReadBytes(log));
  for (std::string line; std::getline(lines, line);) {
    size_t blank = line.find(' ');
    EXPECT_EQ(line.substr(0, blank), std::to_string(operations.size() + 1));
    operations.push_back(line.substr(blank + 1));
  }
  return operations;
}

// The rows the report of a failed file operation takes, from its first.
std::string ReportIn(const std::string& output) {
  size_t at = output.find("\nError ");
  return at == std::string::npos ? "" : output.substr(at + 1);
}

// Its lines, for a run in `dir`; the output shows them as the screen's rows
// (RowsOfLines).
std::string ExpectedReport(const Step& step, int error, const std::string& dir) {
  std::string report = "Error " + step.report + ": " + std::strerror(error) + "\n";
  if (step.undo != Step::kNothingToUndo) report += "The master is as it was before the purge.\n";
  if (step.left == kAfterRename || step.left == kOldMasterAside) {
    report += "Every record of the old master is in DATA\\SWAPWELL.BAK.  See docs.\n" +
              AdvisedIn(dir, "--check") + " says what to do.\n";
  }
  if (step.left == kBackupDeleted) report += "The new master is complete; the backup is deleted.\n";
  return report;
}

// Undisturbed runs, with any arguments.
PurgeRunner Undisturbed(const std::string& dir) {
  return [dir](const std::vector<std::string>& arguments) { return RunPurgeToday(arguments, dir); };
}

TEST(FaultTest, EachFailedFileOperationIsReportedAndLosesNoRecord) {
  constexpr int kSteps = static_cast<int>(std::size(kCompleteRun));
  {
    SCOPED_TRACE("the complete run");
    TempDir dir;
    PurgeCase purge = SmallPurgeCase(dir, MasterOf(kMaster), kNewMaster);
    ProgramRun run = RunWithFault(dir.path, 0, 0, dir.File("operations"));
    ASSERT_EQ(run.exitStatus, kExitComplete) << run.output;
    ASSERT_EQ(LifecycleOf(purge), kBackupDeleted);
    std::vector<std::string> operations = OperationsIn(dir.File("operations"));
    std::vector<std::string> expected;
    for (const Step& step : kCompleteRun) expected.push_back(step.operation);
    std::string listed;
    for (const std::string& operation : operations) listed += "\n" + operation;
    ASSERT_EQ(operations, expected) << "the run's operations:" << listed;
  }

  ProofTally tally;
  tally.masterAlwaysWhole = true;
  for (int n = 1; n <= kSteps; ++n) {
    const Step& step = kCompleteRun[n - 1];
    std::vector<int> errors = {EIO};
    if (step.operation.starts_with("write ")) {
      errors.push_back(ENOSPC);
      tally.Count("writes");
    }
    for (int error : errors) {
      SCOPED_TRACE("operation " + std::to_string(n) + ", " + step.operation + ", failing with " +
                   std::strerror(error));
      TempDir dir;
      PurgeCase purge = SmallPurgeCase(dir, MasterOf(kMaster), kNewMaster);
      ProgramRun run = RunWithFault(dir.path, n, error, dir.File("operations"));
      tally.Count("failed runs");

      EXPECT_EQ(run.exitStatus, kExitFailure) << run.output;
      EXPECT_EQ(ReportIn(run.output), RowsOfLines(ExpectedReport(step, error, dir.path)))
          << run.output;
      EXPECT_EQ(run.errorOutput, ExpectedReport(step, error, dir.path));
      // The failed operation is the one meant, and a stop cleans nothing
      // up: past it the run at most puts the old master back and closes
      // what it had opened.
      std::vector<std::string> operations = OperationsIn(dir.File("operations"));
      ASSERT_GE(operations.size(), static_cast<size_t>(n));
      EXPECT_EQ(operations[n - 1], step.operation);
      size_t after = n;
      if (std::vector<std::string> steps = UndoSteps(step); !steps.empty()) {
        ASSERT_GE(operations.size(), n + steps.size());
        EXPECT_EQ(
            std::vector<std::string>(operations.begin() + n, operations.begin() + n + steps.size()),
            steps);
        after += steps.size();
      }
      for (size_t i = after; i < operations.size(); ++i)
        EXPECT_TRUE(operations[i].starts_with("close ")) << operations[i];
      Lifecycle row = LifecycleOf(purge);
      EXPECT_EQ(row, step.left) << NameOf(row);
      tally.NextRunsAfter(purge, row, Undisturbed(dir.path));
    }
  }

  AddToProofSummary(
      "fault points: " + std::to_string(kSteps) +
      " file operations of a complete run failed one at a time (EIO, and ENOSPC for " +
      tally.Of("writes") + " writes): " + tally.Of("failed runs") + " failed runs, left " +
      tally.RowsLeft() +
      "; each followed by a check that changed nothing, a next "
      "run, a recovery (" +
      std::to_string(tally.restored) +
      " mended the files a run left) and a purge that left the expected new master");
}

// A data directory that is no directory when the run locks it (its open
// fails so) and is one just after is never purged unlocked, by path: the
// run stops as where there is no master, and no operation reaches a file
// in it.
TEST(FaultTest, ADataDirectoryNotThereAtTheLockIsNeverPurgedByPath) {
  int openDirectory = 0;
  while (kCompleteRun[openDirectory].operation != "open DATA/") ++openDirectory;
  for (int error : {ENOENT, ENOTDIR}) {
    SCOPED_TRACE(std::strerror(error));
    TempDir dir;
    PurgeCase purge = SmallPurgeCase(dir, MasterOf(kMaster), kNewMaster);
    auto before = StateOf(dir.File("DATA"));
    ProgramRun run = RunWithFault(dir.path, openDirectory + 1, error, dir.File("operations"));
    EXPECT_EQ(run.exitStatus, kExitFatalStop) << run.output;
    EXPECT_EQ(run.errorOutput, "Can't find DATA\\SWAPWELL.DAT - FATAL!\n") << run.output;
    EXPECT_EQ(StateOf(dir.File("DATA")), before);
    std::vector<std::string> operations = OperationsIn(dir.File("operations"));
    ASSERT_EQ(operations.size(), static_cast<size_t>(openDirectory + 1));
    EXPECT_EQ(operations.back(), "open DATA/");
  }
}

// A file system whose rename cannot refuse to replace: a link, which
// refuses a name that is taken, and the old name's delete take over, and
// the run completes.
TEST(FaultTest, RenameWithoutNoReplaceFallsBackToALinkAndADelete) {
  TempDir dir;
  PurgeCase purge = SmallPurgeCase(dir, MasterOf(kMaster), kNewMaster);
  // Today's steps, where the file system makes no file without a name.
  ProgramRun run = RunWithFault(dir.path, 0, 0, dir.File("operations"),
                                {"SWAPWELL_FAULT_NO_REPLACE=1", "SWAPWELL_FAULT_NO_TMPFILE=1"});
  EXPECT_EQ(run.exitStatus, kExitComplete) << run.output;
  EXPECT_EQ(LifecycleOf(purge), kBackupDeleted);
  std::vector<std::string> operations = OperationsIn(dir.File("operations"));
  ASSERT_GE(operations.size(), 12u);
  EXPECT_EQ(operations[7], "open DATA/.") << "the file without a name, refused";
  EXPECT_EQ(operations[8], "rename DATA/SWAPWELL.DAT");
  EXPECT_EQ(operations[9], "link DATA/SWAPWELL.DAT");
  EXPECT_EQ(operations[10], "delete DATA/SWAPWELL.DAT");
  EXPECT_EQ(operations[11], "create DATA/SWAPWELL.DAT");
}

// A file system without RENAME_EXCHANGE (the interposer refuses it): the new
// master built beside the master and named as the backup is renamed over
// the master, which has no name from then, and the run completes. Where it
// makes no file without a name either, the master is renamed aside, and a
// stop in the pass cannot put the old master back: it leaves the backup
// beside the new master's first records, saying so, as it would on any
// host without the exchange.
TEST(FaultTest, AStopWhereTheExchangeIsRefusedKeepsTheBackup) {
  {
    TempDir dir;
    PurgeCase purge = SmallPurgeCase(dir, MasterOf(kMaster), kNewMaster);
    ProgramRun run =
        RunWithFault(dir.path, 0, 0, dir.File("operations"), {"SWAPWELL_FAULT_NO_EXCHANGE=1"});
    EXPECT_EQ(run.exitStatus, kExitComplete) << run.output;
    EXPECT_EQ(LifecycleOf(purge), kBackupDeleted);
    std::vector<std::string> operations = OperationsIn(dir.File("operations"));
    // The link, the exchange refused, the rename over the master.
    const std::vector<std::string> kRenamedOver = {
        "link DATA/SWAPWELL.BAK", "rename DATA/SWAPWELL.BAK", "rename DATA/SWAPWELL.BAK",
        "fsync DATA/", "close DATA/SWAPWELL.DAT"};
    auto link = std::find(operations.begin(), operations.end(), kRenamedOver.front());
    ASSERT_LE(link + kRenamedOver.size(), operations.end());
    EXPECT_EQ(std::vector<std::string>(link, link + kRenamedOver.size()), kRenamedOver);
  }
  const std::vector<std::string> kAside = {"SWAPWELL_FAULT_NO_EXCHANGE=1",
                                           "SWAPWELL_FAULT_NO_TMPFILE=1"};
  int firstWrite = 0;
  {
    TempDir dir;
    PurgeCase purge = SmallPurgeCase(dir, MasterOf(kMaster), kNewMaster);
    ProgramRun run = RunWithFault(dir.path, 0, 0, dir.File("operations"), kAside);
    EXPECT_EQ(run.exitStatus, kExitComplete) << run.output;
    EXPECT_EQ(LifecycleOf(purge), kBackupDeleted);
    std::vector<std::string> operations = OperationsIn(dir.File("operations"));
    while (operations[firstWrite] != "write DATA/SWAPWELL.DAT") ++firstWrite;
  }
  TempDir dir;
  PurgeCase purge = SmallPurgeCase(dir, MasterOf(kMaster), kNewMaster);
  Step step = {"write DATA/SWAPWELL.DAT", "writing DATA\\SWAPWELL.DAT", kOldMasterAside};
  ProgramRun run = RunWithFault(dir.path, firstWrite + 1, EIO, dir.File("operations"), kAside);
  EXPECT_EQ(run.exitStatus, kExitFailure) << run.output;
  EXPECT_EQ(ReportIn(run.output), RowsOfLines(ExpectedReport(step, EIO, dir.path))) << run.output;
  EXPECT_EQ(run.errorOutput, ExpectedReport(step, EIO, dir.path));
  std::vector<std::string> operations = OperationsIn(dir.File("operations"));
  ASSERT_GT(operations.size(), static_cast<size_t>(firstWrite + 1));
  EXPECT_EQ(operations[firstWrite + 1], "rename DATA/SWAPWELL.BAK") << "the exchange, refused";
  Lifecycle row = LifecycleOf(purge);
  EXPECT_EQ(row, kOldMasterAside) << NameOf(row);
  ExpectTheNextRunsKeepThePromise(purge, row, Undisturbed(dir.path));
}

// A recovery broken the same way, from the three states that have one to
// make: no master beside the backup (a rename back), a partial master (a
// rename over it), and the old master back beside the new master's first
// records (their delete). Whatever fails, nothing is lost and a second
// recovery completes.
TEST(FaultTest, EachFailedOperationOfARecoveryLosesNothing) {
  const std::vector<std::string> kRecover = {"--recover", "SWAPWELL.CFG"};
  struct State {
    std::string name;
    Lifecycle row;
  } states[] = {
      {"no master beside the backup", kAfterRename},
      {"a partial master", kOldMasterAside},
      {"the old master back beside the new master's first records", kNewMasterNamed},
  };
  ProofTally tally;
  for (const State& state : states) {
    auto lay = [&](const TempDir& dir) {
      PurgeCase purge = SmallPurgeCase(dir, MasterOf(kMaster), kNewMaster);
      std::string firstRecords = kNewMaster.substr(0, 3 * kRecordLength);
      if (state.row == kNewMasterNamed) {
        WriteBytes(purge.Backup(), firstRecords);
        return purge;
      }
      std::filesystem::rename(purge.Master(), purge.Backup());
      if (state.row == kOldMasterAside) WriteBytes(purge.Master(), firstRecords);
      return purge;
    };
    int operations;
    {
      TempDir dir;
      lay(dir);
      ProgramRun run = RunWithFault(dir.path, 0, 0, dir.File("operations"), {}, kRecover);
      ASSERT_EQ(run.exitStatus, kExitComplete) << run.output;
      operations = static_cast<int>(OperationsIn(dir.File("operations")).size());
    }
    for (int n = 1; n <= operations; ++n) {
      SCOPED_TRACE(state.name + ", operation " + std::to_string(n) + " failing");
      TempDir dir;
      PurgeCase purge = lay(dir);
      ProgramRun run = RunWithFault(dir.path, n, EIO, dir.File("operations"), {}, kRecover);
      tally.Count("failed recoveries");
      std::string failed = OperationsIn(dir.File("operations"))[n - 1];
      EXPECT_EQ(run.exitStatus, kExitFailure) << failed << ": " << run.output;
      // A partial master exchanged for the backup whose delete then failed
      // leaves the old master back beside it.
      Lifecycle row = LifecycleOf(purge);
      EXPECT_TRUE(row == state.row || row == kUntouched ||
                  (state.row == kOldMasterAside && row == kNewMasterNamed))
          << failed << ": " << NameOf(row);
      ProgramRun again = RunPurgeToday(kRecover, dir.path);
      EXPECT_EQ(again.exitStatus, kExitComplete) << failed << ": " << again.output;
      EXPECT_EQ(LifecycleOf(purge), kUntouched) << failed;
    }
  }
  AddToProofSummary(
      "recovery faults: each file operation of a recovery failed in turn, from no "
      "master, from a partial master and from the old master back beside a partial one: " +
      tally.Of("failed recoveries") +
      " failed recoveries, nothing lost, each followed by one that completed");
}

}  // namespace
