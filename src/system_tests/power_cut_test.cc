// The program as shipped, its power cut at every moment of a run: one
// recorded run of a purge, and of a recovery after a stopped purge, is
// replayed into each crash state that a host honouring only flushes can
// leave (testing/power_cut.h), in two models of it. Wherever the power
// fails, the data directory must be in a row of the lifecycle table with
// every old record whole, and the next runs must keep the promise.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>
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

// Lays a purge stopped by its middle write failing where the exchange is
// refused (the interposer does both), which leaves the backup beside the
// first part of the new master.
void LayStoppedPurge(LargePurgeCase& laid, const RecordedRun& purgeRun) {
  laid.Lay();
  ProgramRun stopped =
      RunPurge({"SWAPWELL.CFG"}, laid.dir.path,
               WithFaultInterposer(laid.dir.path,
                                   {MiddleWriteFails(purgeRun), "SWAPWELL_FAULT_NO_EXCHANGE=1"}));
  ASSERT_EQ(stopped.exitStatus, kExitFailure) << stopped.output;
  ASSERT_EQ(LifecycleOf(laid.purge), kDuringPass);
}

// Where the power is cut: in every model, every cut of the runs of a small
// master, among them a purge where a link and a delete stand in for the
// rename and a purge whose stop puts the old master back (a crash between
// its exchange and its delete leaves the old master beside the new
// master's first records); in order, cuts at random of a large master's.
struct CutPlan {
  std::string master;
  int64_t records;
  std::vector<CutModel> models;
  int randomCuts;  // 0: every cut
  bool linkForRename;
  bool putBack;
};

// 2 MB, the new master in 3 writes; 65 MiB.
const CutPlan kSmallMaster = {"a small master", 7'500, {kStrict, kInOrder}, 0, true, true};
const CutPlan kLargeMaster = {"a master", 240'000, {kInOrder}, 200, false, false};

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
  std::vector<std::pair<std::string, std::unique_ptr<RecordedRun>>> runs;
  auto record = [&](const std::string& name, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, Lifecycle left,
                    int exitStatus = kExitComplete) -> const RecordedRun& {
    runs.emplace_back(name, std::make_unique<RecordedRun>(laid.dir.path, arguments, environment));
    const RecordedRun& recorded = *runs.back().second;
    EXPECT_EQ(recorded.run.exitStatus, exitStatus) << name << ": " << recorded.run.output;
    EXPECT_EQ(LifecycleOf(laid.purge), left) << name;
    return recorded;
  };
  laid.Lay();
  const RecordedRun& purge = record("the purge", kPurge, {}, kAfterRemoveBackup);
  LayStoppedPurge(laid, purge);
  record("a recovery after a stopped purge", kRecover, {}, kBeforeRename);
  if (plan.linkForRename) {
    laid.Lay();
    record("a purge with a link for the rename", kPurge, {"SWAPWELL_FAULT_NO_REPLACE=1"},
           kAfterRemoveBackup);
  }
  if (plan.putBack) {
    laid.Lay();
    record("a purge stopped by a failed write, putting the old master back", kPurge,
           {MiddleWriteFails(purge)}, kBeforeRename, kExitFailure);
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
    for (const auto& [name, recorded] : runs) {
      SCOPED_TRACE(NameOf(model) + " model, " + name);
      ProofTally tally;
      std::vector<PowerCut> cuts =
          plan.randomCuts > 0 ? RandomCuts(*recorded, count, 17) : EveryCut(*recorded, model);
      CheckCuts(*recorded, cuts, model, IgnoredFlush::kNone, laid.purge, &tally);
      summary += ", " + name + ": " + CutsSummary(tally);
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

// The harness itself: told that one of the run's flushes was not done, it
// finds what that would lose. Without the new master's flush, a directory
// flush makes its name durable while its bytes are not, and once the
// backup's delete is on the disk nothing holds all the records. Without the
// directory's flush before the delete, both models still keep the
// directory's changes in the order made (strict: all at its next flush), so
// the delete never reaches the disk before the rename and the create:
// nothing is lost, and the strict model goes from the old master straight
// to the new one.
TEST(PowerCutTest, AFlushTreatedAsNotDoneShowsWhatItWouldLose) {
  LargePurgeCase laid(kSmallMaster.records);
  laid.Lay();
  RecordedRun purge(laid.dir.path, {"SWAPWELL.CFG"});
  ASSERT_EQ(purge.run.exitStatus, kExitComplete) << purge.run.output;
  struct Case {
    IgnoredFlush ignored;
    CutModel model;
    bool recordsLost;
  } cases[] = {
      {IgnoredFlush::kNone, kStrict, false},
      {IgnoredFlush::kNewMaster, kStrict, true},
      {IgnoredFlush::kNewMaster, kInOrder, true},
      {IgnoredFlush::kDirectoryBeforeDelete, kStrict, false},
      {IgnoredFlush::kDirectoryBeforeDelete, kInOrder, false},
  };
  for (const Case& c : cases) {
    std::string name =
        (c.ignored == IgnoredFlush::kNone        ? "no flush"
         : c.ignored == IgnoredFlush::kNewMaster ? "the new master's flush"
                                                 : "the directory's flush before the delete") +
        std::string(" not done, ") + NameOf(c.model) + " model";
    SCOPED_TRACE(name);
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
      if (message.find("records at risk: master holds ") != std::string::npos &&
          message.find(", backup holds nothing;") != std::string::npos)
        ++atRisk;
    }
    if (c.recordsLost) {
      EXPECT_GT(tally.left[kRecordsAtRisk], 0) << CutsSummary(tally);
      EXPECT_EQ(atRisk, tally.left[kRecordsAtRisk]) << reported;
    } else {
      EXPECT_EQ(reported, "");
    }
    if (c.model == kStrict) {
      EXPECT_EQ(tally.left[kDuringPass] > 0, c.ignored != IgnoredFlush::kDirectoryBeforeDelete)
          << CutsSummary(tally);
    }
  }
}

}  // namespace
