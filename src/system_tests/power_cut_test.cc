// The program as shipped, its power cut at every moment of a run: one
// recorded run of a purge, and of a recovery after a stopped purge, is
// replayed into each crash state that a host honouring only flushes can
// leave (testing/power_cut.h), in two models of it. Wherever the power
// fails, the data directory must be in a row of the lifecycle table with
// every old record whole, and the next runs must keep the promise.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "screen/exit_status.h"
#include "testing/large_master.h"
#include "testing/lifecycle_check.h"
#include "testing/power_cut.h"
#include "testing/proof_summary.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"
#include "testing/purge_runs_posix.h"

namespace {

using enum Lifecycle;
using enum CutModel;

const std::vector<std::string> kPurge = {"SWAPWELL.CFG"};
const std::vector<std::string> kRecover = {"--recover", "SWAPWELL.CFG"};

// The interposer's setting that fails a purge's middle write.
std::string MiddleWriteFails(const RecordedRun& purgeRun) {
  std::vector<int64_t> writes;
  for (const TracedChange& change : purgeRun.changes)
    if (change.kind == TracedChange::kWrite) writes.push_back(change.operation);
  EXPECT_FALSE(writes.empty());
  return "SWAPWELL_FAULT_AT=" + std::to_string(writes.empty() ? 0 : writes[writes.size() / 2]);
}

// The old order of steps: a file system that makes no file without a name,
// where the master is renamed aside.
const std::string kRenamedAside = "SWAPWELL_FAULT_NO_TMPFILE=1";

// Lays a purge stopped by its middle write failing where the master was
// renamed aside and the exchange is refused (the interposer does all
// three), which leaves the backup beside the first part of the new master.
void LayStoppedPurge(LargePurgeCase& laid, const RecordedRun& purgeRun) {
  laid.Lay();
  ProgramRun stopped =
      RunPurge({"SWAPWELL.CFG"}, laid.dir.path,
               WithFaultInterposer(laid.dir.path, {MiddleWriteFails(purgeRun),
                                                   "SWAPWELL_FAULT_NO_EXCHANGE=1", kRenamedAside}));
  ASSERT_EQ(stopped.exitStatus, kExitFailure) << stopped.output;
  ASSERT_EQ(LifecycleOf(laid.purge), kOldMasterAside);
}

// Where the power is cut: in every model, every cut of the runs of a small
// master, among them, where the master is renamed aside, a purge where a
// link and a delete stand in for the rename and a purge whose stop puts
// the old master back (a crash between its exchange and its delete leaves
// the old master beside the new master's first records); in order, cuts at
// random of a large master's. Every state a purge beside the master leaves
// holds a whole master under the master's name.
struct CutPlan {
  std::string master;
  int64_t records;
  std::vector<CutModel> models;
  int randomCuts;  // 0: every cut
  bool linkForRename;
  bool putBack;
};

// 2 MB, the new master in 3 writes; 65 MiB.
const CutPlan kSmallMaster = {
    "a small master", 7'500, {kStrict, kInOrder, kFileSystem}, 0, true, true};
const CutPlan kLargeMaster = {"a master", 240'000, {kInOrder}, 200, false, false};
const CutPlan kLargeMasterOnAFileSystem = {"a master", 240'000, {kFileSystem}, 200, false, false};

// The cuts of a large master's run: fewer on a machine of one or two cores,
// where the tests beside it want them too.
int RandomCutsOn(const CutPlan& plan) {
  return std::thread::hardware_concurrency() > 2 ? plan.randomCuts : plan.randomCuts / 2;
}

// A purge of the plan's master, a recovery after a purge stopped half way
// and, where the plan says, a purge on a host without RENAME_NOREPLACE,
// each recorded once and cut as the plan says.
void CheckPowerCuts(const CutPlan& plan) {
  LargePurgeCase laid(plan.records);
  struct Recorded {
    std::string name;
    std::unique_ptr<RecordedRun> run;
    bool beside;  // a purge that builds the new master beside the master
  };
  std::vector<Recorded> runs;
  auto record = [&](const std::string& name, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, Lifecycle left,
                    int exitStatus = kExitComplete) -> const RecordedRun& {
    bool beside = arguments == kPurge && std::find(environment.begin(), environment.end(),
                                                   kRenamedAside) == environment.end();
    runs.push_back(
        {name, std::make_unique<RecordedRun>(laid.dir.path, arguments, environment), beside});
    const RecordedRun& recorded = *runs.back().run;
    EXPECT_EQ(recorded.run.exitStatus, exitStatus) << name << ": " << recorded.run.output;
    EXPECT_EQ(LifecycleOf(laid.purge), left) << name;
    return recorded;
  };
  laid.Lay();
  const RecordedRun& purge = record("the purge", kPurge, {}, kBackupDeleted);
  LayStoppedPurge(laid, purge);
  record("a recovery after a stopped purge", kRecover, {}, kUntouched);
  if (plan.linkForRename) {
    laid.Lay();
    // The master renamed aside, the rename a link and a delete.
    record("a purge with a link for the rename", kPurge,
           {"SWAPWELL_FAULT_NO_REPLACE=1", kRenamedAside}, kBackupDeleted);
  }
  if (plan.putBack) {
    laid.Lay();
    record("a purge renamed aside, stopped by a failed write, putting the old master back", kPurge,
           {MiddleWriteFails(purge), kRenamedAside}, kUntouched, kExitFailure);
    laid.Lay();
    record("a purge stopped by a failed write beside the master", kPurge, {MiddleWriteFails(purge)},
           kUntouched, kExitFailure);
  }

  int count = RandomCutsOn(plan);
  std::string summary = "power cuts of the runs on " + plan.master + " of " +
                        std::to_string(laid.purge.oldMaster.size >> 20) + " MiB, " +
                        (plan.randomCuts == 0 ? "at every operation boundary"
                         : count == plan.randomCuts
                             ? "at random operations"
                             : "at random operations (" + std::to_string(count) + ", not " +
                                   std::to_string(plan.randomCuts) + ", on a machine of " +
                                   std::to_string(std::thread::hardware_concurrency()) + " cores)");
  for (CutModel model : plan.models) {
    summary += "; " + NameOf(model) + " model";
    for (const Recorded& recorded : runs) {
      SCOPED_TRACE(NameOf(model) + " model, " + recorded.name);
      ProofTally tally;
      tally.masterAlwaysWhole = recorded.beside;
      std::vector<PowerCut> cuts = plan.randomCuts > 0 ? RandomCuts(*recorded.run, count, 17, model)
                                                       : EveryCut(*recorded.run, model);
      CheckCuts(*recorded.run, cuts, model, IgnoredFlush::kNone, laid.purge, &tally);
      summary += ", " + recorded.name + ": " + CutsSummary(tally);
    }
  }
  AddToProofSummary(summary +
                    "; each state followed by a check that changed nothing, a next run, "
                    "a recovery and a purge that left the expected new master");
}

TEST(PowerCutTest, APowerCutAtAnyOperationOfASmallMastersRunsLosesNoRecord) {
  CheckPowerCuts(kSmallMaster);
}

TEST(PowerCutTest, APowerCutAtRandomOperationsOfALargeMastersRunsLosesNoRecord) {
  CheckPowerCuts(kLargeMaster);
}

TEST(PowerCutTest, AFileSystemsPowerCutAtRandomOperationsOfALargeMastersRunsLosesNoRecord) {
  CheckPowerCuts(kLargeMasterOnAFileSystem);
}

// The harness itself: told that one of the run's flushes was not done, or
// with one step of the recorded trace moved, it finds what a program that
// did so would lose, and in the shipped order nothing. Without the new
// master's flush, a directory flush makes its name durable while its bytes
// are not, and once the old master's delete is on the disk nothing holds
// all the records; so with that flush after the delete, in the file-system
// model, where the names land apart from the data (the in-order model,
// which lands the writes before the later names, cannot see it). Where the
// master is renamed aside and the new master named only after the delete,
// the new master may be nowhere when the delete has landed, in both models
// that keep what was not flushed (the strict one goes from the backup
// straight to the new master at the last flush). Without the directory's
// flush before the delete, or with the delete before it, every model still
// keeps DATA's changes in the order made, so the delete never lands before
// the exchange: a harmless reorder, which must report nothing either.
TEST(PowerCutTest, AFlushNotDoneOrAStepMovedShowsWhatItWouldLose) {
  LargePurgeCase laid(kSmallMaster.records);
  struct Case {
    std::string name;
    IgnoredFlush ignored;
    MovedStep moved;
    CutModel model;
    bool recordsLost;
    // The master renamed aside (a file system that makes no file without a
    // name): the rename, then the create, for a step to move.
    bool renamedAside = false;
  } cases[] = {
      {"the shipped order", IgnoredFlush::kNone, MovedStep::kNone, kStrict, false},
      {"the shipped order", IgnoredFlush::kNone, MovedStep::kNone, kInOrder, false},
      {"the shipped order", IgnoredFlush::kNone, MovedStep::kNone, kFileSystem, false},
      {"the new master's flush not done", IgnoredFlush::kNewMaster, MovedStep::kNone, kStrict,
       true},
      {"the new master's flush not done", IgnoredFlush::kNewMaster, MovedStep::kNone, kInOrder,
       true},
      {"the new master's flush not done", IgnoredFlush::kNewMaster, MovedStep::kNone, kFileSystem,
       true},
      {"the directory's flush before the delete not done", IgnoredFlush::kDirectoryBeforeDelete,
       MovedStep::kNone, kFileSystem, false},
      {"the new master's flush after the backup's delete", IgnoredFlush::kNone,
       MovedStep::kDeleteBeforeFileFlush, kInOrder, false},
      {"the new master's flush after the backup's delete", IgnoredFlush::kNone,
       MovedStep::kDeleteBeforeFileFlush, kFileSystem, true},
      {"the backup's delete before the directory's flush", IgnoredFlush::kNone,
       MovedStep::kDeleteBeforeDirectoryFlush, kFileSystem, false},
      {"the master renamed aside", IgnoredFlush::kNone, MovedStep::kNone, kFileSystem, false, true},
      {"the new master named after the delete", IgnoredFlush::kNone, MovedStep::kCreateNamedLate,
       kInOrder, true, true},
      {"the new master named after the delete", IgnoredFlush::kNone, MovedStep::kCreateNamedLate,
       kFileSystem, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ", " + NameOf(c.model) + " model");
    laid.Lay();
    RecordedRun purge(
        laid.dir.path, {"SWAPWELL.CFG"},
        c.renamedAside ? std::vector<std::string>{kRenamedAside} : std::vector<std::string>{});
    ASSERT_EQ(purge.run.exitStatus, kExitComplete) << purge.run.output;
    MoveStep(&purge, c.moved);
    ProofTally tally;
    testing::TestPartResultArray failures;
    {
      testing::ScopedFakeTestPartResultReporter reporter(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      CheckCuts(purge, EveryCut(purge, c.model, c.ignored), c.model, c.ignored, laid.purge, &tally);
    }
    std::string reported;
    int atRisk = 0;
    for (int i = 0; i < failures.size(); ++i) {
      std::string message = failures.GetTestPartResult(i).message();
      reported += message + "\n";
      if (message.find("records at risk: master holds ") != std::string::npos) ++atRisk;
    }
    if (c.recordsLost) {
      EXPECT_GT(tally.left[kRecordsAtRisk], 0) << CutsSummary(tally);
      EXPECT_EQ(atRisk, tally.left[kRecordsAtRisk]) << reported;
    } else {
      EXPECT_EQ(reported, "");
    }
  }
}

// The operations a purge that builds its new master without a name and
// swaps it in would make (src/testing/live_operations.c): the trace
// describes them and every model replays them. Every file is flushed before
// it is named, so the strict model goes from one flush of DATA to the next,
// and the others, which land DATA's later changes in the order made, add
// only the states between them.
TEST(PowerCutTest, TheModelsReplayANamelessFileItsLinksAndAnExchangeOfNames) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("DATA"));
  WriteBytes(dir.File("DATA/SWAPWELL.DAT"), "the old master\n");
  RecordedRun run(dir.path, {}, {}, SWAPWELL_LIVE_OPERATIONS);
  if (run.run.exitStatus == 2) GTEST_SKIP() << "the file system refuses: " << run.run.output;
  ASSERT_EQ(run.run.exitStatus, 0) << run.run.output;
  std::multiset<TracedChange::Kind> kinds;
  for (const TracedChange& change : run.changes) kinds.insert(change.kind);
  EXPECT_EQ(kinds.count(TracedChange::kNewFile), 2);
  EXPECT_EQ(kinds.count(TracedChange::kLinkFile), 2);
  EXPECT_EQ(kinds.count(TracedChange::kExchange), 1);

  using Names = std::map<std::string, std::string>;  // DATA's names, to their bytes
  const Names before = {{"SWAPWELL.DAT", "the old master\n"}},
              named = {{"SWAPWELL.DAT", "the old master\n"}, {"SWAPWELL.NEW", "the new master\n"}},
              swapped = {{"SWAPWELL.DAT", "the new master\n"},
                         {"SWAPWELL.NEW", "the old master\n"}},
              both = {{"SWAPWELL.DAT", "the new master\n"},
                      {"SWAPWELL.NEW", "the old master\n"},
                      {"OTHER", "another file\n"}},
              after = {{"SWAPWELL.DAT", "the new master\n"}, {"OTHER", "another file\n"}};
  const std::set<Names> strict = {before, named, swapped, after};
  const std::set<Names> inOrder = {before, named, swapped, both, after};
  for (CutModel model : {kStrict, kInOrder, kFileSystem}) {
    SCOPED_TRACE(NameOf(model) + " model");
    std::set<Names> left;
    for (const PowerCut& cut : EveryCut(run, model)) {
      TempDir laid;
      LayCut(run, cut, model, laid);
      Names names;
      for (const auto& entry : std::filesystem::directory_iterator(laid.File("DATA")))
        names[entry.path().filename().string()] = ReadBytes(entry.path().string());
      left.insert(names);
    }
    EXPECT_EQ(left, model == kStrict ? strict : inOrder);
  }
}

}  // namespace
