// The program as shipped, its power cut at every moment of a run: one
// recorded run of each kind that changes files (a purge beside the master
// and renamed aside, a purge beside an application that appends, the stops
// and their put back and note, a recovery's restore and its merge) is
// replayed into each crash state that a host honouring only flushes, or a
// file system, can leave (testing/power_cut.h), in four models. Wherever
// the power fails, no record of the old master is lost or doubled, the
// application's flushed records are kept, the master keeps its owner, mode
// and attributes, the master's name holds a whole master where the run
// builds the new master beside it, and the next runs keep the promise.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "host/disk.h"
#include "screen/exit_status.h"
#include "master/master_record.h"
#include "master/own_bytes_note.h"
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

// The old order of steps: a file system that makes no file without a name,
// where the master is renamed aside.
const std::string kRenamedAside = "SWAPWELL_FAULT_NO_TMPFILE=1";

// 2 MB, the new master in 3 writes; 65 MiB.
constexpr int64_t kSmallRecords = 7'500;
constexpr int64_t kLargeRecords = 240'000;

// The interposer's setting that fails a recorded purge's middle write.
std::string MiddleWriteFails(const RecordedRun& purgeRun) {
  std::vector<int64_t> writes;
  for (const TracedChange& change : purgeRun.changes)
    if (change.kind == TracedChange::kWrite) writes.push_back(change.operation);
  EXPECT_FALSE(writes.empty());
  return "SWAPWELL_FAULT_AT=" + std::to_string(writes.empty() ? 0 : writes[writes.size() / 2]);
}

// The master given what an operator's has and a new file's has not: mode
// 0640, an attribute of the application's and, run as root, another
// owner; the runs must keep them all.
void Dress(const std::string& master) {
  EXPECT_EQ(chmod(master.c_str(), 0640), 0);
  const std::string value = "the application's own";
  // A file system without user attributes keeps none to lose.
  setxattr(master.c_str(), "user.application", value.data(), value.size(), 0);
  if (geteuid() == 0) {
    EXPECT_EQ(chown(master.c_str(), 1, 1), 0);
  }
}

void LayDressed(LargePurgeCase& laid) {
  laid.Lay();
  Dress(laid.purge.Master());
}

// The records an application adds, each its own.
std::vector<std::string> AddedRecords(const std::string& name, int count) {
  std::vector<std::string> records;
  for (int i = 1; i <= count; ++i)
    records.push_back(RecordBytes(LastingRecord(name + " " + std::to_string(i))));
  return records;
}

std::string Joined(const std::vector<std::string>& records) {
  std::string bytes;
  for (const std::string& record : records) bytes += record;
  return bytes;
}

// A purge renamed aside and stopped by a failed write where the exchange
// is refused (the interposer does all three): the backup beside the first
// part of the new master, the run's note of its bytes on the backup.
void LayStoppedPurge(LargePurgeCase& laid, const std::string& failedWrite) {
  LayDressed(laid);
  ProgramRun stopped =
      RunPurge(kPurge, laid.dir.path,
               WithFaultInterposer(laid.dir.path,
                                   {failedWrite, "SWAPWELL_FAULT_NO_EXCHANGE=1", kRenamedAside}));
  ASSERT_EQ(stopped.exitStatus, kExitFailure) << stopped.output;
  ASSERT_EQ(LifecycleOf(laid.purge), kOldMasterAside);
}

// What such a stop leaves where an application then added `added` to the
// new master under the master's name: the old master under the backup's
// name with the note that the new master's first `copied` records are the
// run's, and under the master's name those records and the application's.
void LayStoppedBesideAnApplication(LargePurgeCase& laid, int64_t copied,
                                   const std::vector<std::string>& added) {
  LayDressed(laid);
  std::filesystem::rename(laid.purge.Master(), laid.purge.Backup());
  WriteBytes(laid.purge.Master(),
             ReadBytes(laid.purge.newMasterFile).substr(0, copied * kRecordLength) + Joined(added));
  Dress(laid.purge.Master());
  HostFile named, noted;
  std::string reason;
  ASSERT_TRUE(OpenFile(laid.purge.Master(), OpenMode::kReadOnly, &named, &reason)) << reason;
  ASSERT_TRUE(OpenFile(laid.purge.Backup(), OpenMode::kReadWrite, &noted, &reason)) << reason;
  OwnBytes own{{}, laid.purge.oldMaster.size, {{0, copied * kRecordBytes}}};
  ASSERT_TRUE(IdentityOf(named, &own.newMaster, &reason)) << reason;
  ASSERT_TRUE(SetNote(noted, kOwnBytesNote, OwnBytesNoteOf(own), &reason)) << reason;
  CloseFile(&named, &reason);
  CloseFile(&noted, &reason);
}

// One run, recorded, and what its crash states must keep.
struct Recorded {
  std::string name;
  std::unique_ptr<RecordedRun> run;
  bool beside = false;  // the new master built beside the master: a whole master under its name
  std::vector<std::string> added = {};  // the records another program added, in order
};

// Records a run on `laid` as laid now: `arguments` with the interposer's
// `environment`, another program's command `beside` it, and what it must
// end with and leave (the row of the lifecycle table; by records where
// another program added some).
Recorded Record(const std::string& name, const LargePurgeCase& laid,
                const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment, int exitStatus, Lifecycle left,
                const std::vector<std::string>& added = {},
                const std::vector<std::string>& beside = {}) {
  SCOPED_TRACE(name);
  Recorded recorded{
      name, std::make_unique<RecordedRun>(laid.dir.path, arguments, environment, "", beside),
      arguments == kPurge &&
          std::find(environment.begin(), environment.end(), kRenamedAside) == environment.end(),
      added};
  const ProgramRun& run = recorded.run->run;
  EXPECT_EQ(run.exitStatus, exitStatus) << run.output;
  if (added.empty()) {
    EXPECT_EQ(LifecycleOf(laid.purge), left);
  } else {
    std::string base =
        ReadBytes(left == kBackupDeleted ? laid.purge.newMasterFile : laid.oldMasterFile);
    EXPECT_EQ(ReadBytes(laid.purge.Master()), base + Joined(added)) << "the master left";
    EXPECT_FALSE(PathExists(laid.purge.Backup()));
  }
  return recorded;
}

// Of the records another program wrote beside a run, how many it wrote
// before the run's first exchange of names (into the old master, for the
// run to catch up), in words; "" for a run with no other program beside it.
std::string BeforeTheExchange(const Recorded& recorded) {
  if (recorded.added.empty()) return "";
  int64_t exchange = INT64_MAX;
  int before = 0, beside = 0;
  for (const TracedChange& change : recorded.run->changes)
    if (change.kind == TracedChange::kExchange) exchange = std::min(exchange, change.operation);
  for (const TracedChange& change : recorded.run->changes) {
    if (change.kind != TracedChange::kWrite || !change.beside) continue;
    ++beside;
    if (change.operation < exchange) ++before;
  }
  if (beside == 0) return "";
  return " (" + std::to_string(before) + " of the other program's " + std::to_string(beside) +
         " records written before the exchange)";
}

// Every cut of each run in each model (or `randomCuts` at random), and the
// summary's line: what was replayed, per run and model.
void CutEach(const std::string& what, const LargePurgeCase& laid, std::vector<Recorded>& runs,
             const std::vector<CutModel>& models, int randomCuts = 0) {
  std::string summary =
      "power cuts of " + what + " of " + std::to_string(laid.purge.oldMaster.size >> 20) +
      " MiB, " +
      (randomCuts == 0 ? "at every operation boundary"
                       : "at " + std::to_string(randomCuts) + " random operation boundaries");
  for (const Recorded& recorded : runs) {
    summary += "; " + recorded.name + BeforeTheExchange(recorded) + ":";
    CheckedStates checked;  // a state of one model's is often another's
    for (CutModel model : models) {
      SCOPED_TRACE(NameOf(model) + " model, " + recorded.name);
      ProofTally tally;
      tally.masterAlwaysWhole = recorded.beside;
      std::vector<PowerCut> cuts = randomCuts > 0 ? RandomCuts(*recorded.run, randomCuts, 17, model)
                                                  : EveryCut(*recorded.run, model);
      CheckCuts(*recorded.run, cuts, model, IgnoredFlush::kNone, laid.purge,
                {recorded.added, MastersMetadata(*recorded.run)}, &tally, &checked);
      summary +=
          (model == models.front() ? " " : ", ") + NameOf(model) + " model " + CutsSummary(tally);
    }
  }
  AddToProofSummary(summary +
                    "; each state checked for every old record once, every flushed record of "
                    "another program's, the master's owner, mode and attributes, then followed "
                    "by a check that changed nothing, a next run, a recovery and a purge that "
                    "left the expected new master");
}

const std::vector<CutModel> kEveryModel = {kStrict, kInOrder, kFileSystem, kBtrfs};

// The purge beside the master: the new master made with no name, linked as
// the backup and exchanged with the master.
TEST(PowerCutTest, APowerCutAtAnyOperationOfAPurgeLosesNoRecord) {
  LargePurgeCase laid(kSmallRecords);
  LayDressed(laid);
  std::vector<Recorded> runs;
  runs.push_back(Record("the purge", laid, kPurge, {}, kExitComplete, kBackupDeleted));
  CutEach("a purge on a small master", laid, runs, kEveryModel);
}

// Beside an application that appends a record (opened, written, flushed,
// closed) every 0.3 ms from the moment the new master is made: its records
// are caught up into the new master, or land after it once in place.
TEST(PowerCutTest, APowerCutAtAnyOperationOfAPurgeBesideAnAppenderLosesNoRecord) {
  LargePurgeCase laid(kSmallRecords);
  LayDressed(laid);
  std::vector<std::string> added = AddedRecords("appended beside the purge", 12);
  WriteBytes(laid.dir.File("appended"), Joined(added));
  std::vector<Recorded> runs;
  runs.push_back(Record("the purge beside an appender", laid, kPurge, {}, kExitComplete,
                        kBackupDeleted, added,
                        {SWAPWELL_APPENDER, laid.dir.File("appended"), "300"}));
  CutEach("a purge beside an appender on a small master", laid, runs, kEveryModel);
}

// Where the master is renamed aside: the rename, and where the file system
// cannot refuse to replace a file, a link and a delete in its place.
TEST(PowerCutTest, APowerCutAtAnyOperationOfAPurgeRenamedAsideLosesNoRecord) {
  LargePurgeCase laid(kSmallRecords);
  std::vector<Recorded> runs;
  LayDressed(laid);
  runs.push_back(Record("a purge renamed aside", laid, kPurge, {kRenamedAside}, kExitComplete,
                        kBackupDeleted));
  LayDressed(laid);
  runs.push_back(Record("a purge with a link for the rename", laid, kPurge,
                        {"SWAPWELL_FAULT_NO_REPLACE=1", kRenamedAside}, kExitComplete,
                        kBackupDeleted));
  CutEach("purges renamed aside on a small master", laid, runs, kEveryModel);
}

// The stops: beside the master, the new master let go; renamed aside, the
// old master put back (a cut between its exchange and its delete leaves the
// old master beside the new master's first records), or, the exchange
// refused, the run's own bytes noted on the backup.
TEST(PowerCutTest, APowerCutAtAnyOperationOfAStoppedPurgeLosesNoRecord) {
  LargePurgeCase laid(kSmallRecords);
  LayDressed(laid);
  std::string besideWrite = MiddleWriteFails(RecordedRun(laid.dir.path, kPurge));
  LayDressed(laid);
  std::string asideWrite = MiddleWriteFails(RecordedRun(laid.dir.path, kPurge, {kRenamedAside}));
  std::vector<Recorded> runs;
  LayDressed(laid);
  runs.push_back(Record("a purge stopped by a failed write beside the master", laid, kPurge,
                        {besideWrite}, kExitFailure, kUntouched));
  LayDressed(laid);
  runs.push_back(
      Record("a purge renamed aside, stopped by a failed write, putting the old "
             "master back",
             laid, kPurge, {asideWrite, kRenamedAside}, kExitFailure, kUntouched));
  LayDressed(laid);
  runs.push_back(
      Record("a purge renamed aside, stopped by a failed write, the exchange refused, "
             "noting its own bytes",
             laid, kPurge, {asideWrite, "SWAPWELL_FAULT_NO_EXCHANGE=1", kRenamedAside},
             kExitFailure, kOldMasterAside));
  CutEach("stopped purges on a small master", laid, runs, kEveryModel);
}

// The recovery after a stopped purge: the backup restored; and, where an
// application added records to the new master after the stop, the old
// master followed by them (the merge), written into the backup and flushed,
// exchanged with the master and the new master deleted.
TEST(PowerCutTest, APowerCutAtAnyOperationOfARecoveryLosesNoRecord) {
  LargePurgeCase laid(kSmallRecords);
  LayDressed(laid);
  std::string asideWrite = MiddleWriteFails(RecordedRun(laid.dir.path, kPurge, {kRenamedAside}));
  std::vector<Recorded> runs;
  LayStoppedPurge(laid, asideWrite);
  runs.push_back(
      Record("a recovery after a stopped purge", laid, kRecover, {}, kExitComplete, kUntouched));
  std::vector<std::string> added = AddedRecords("added by another program", 20);
  LayStoppedBesideAnApplication(laid, 1000, added);
  runs.push_back(Record("a recovery merging what another program added", laid, kRecover, {},
                        kExitComplete, kUntouched, added));
  CutEach("recoveries on a small master", laid, runs, kEveryModel);
}

// The cuts of a large master's runs: fewer on a machine of one or two cores,
// where the tests beside it want them too.
int RandomCutsOnThisMachine() { return std::thread::hardware_concurrency() > 2 ? 200 : 100; }

// A large master's purge and recovery, at random cuts.
void CheckALargeMaster(const std::vector<CutModel>& models) {
  LargePurgeCase laid(kLargeRecords);
  LayDressed(laid);
  std::vector<Recorded> runs;
  runs.push_back(Record("the purge", laid, kPurge, {}, kExitComplete, kBackupDeleted));
  LayDressed(laid);
  std::string asideWrite = MiddleWriteFails(RecordedRun(laid.dir.path, kPurge, {kRenamedAside}));
  LayStoppedPurge(laid, asideWrite);
  runs.push_back(
      Record("a recovery after a stopped purge", laid, kRecover, {}, kExitComplete, kUntouched));
  CutEach("the runs on a master", laid, runs, models, RandomCutsOnThisMachine());
}

TEST(PowerCutTest, APowerCutAtRandomOperationsOfALargeMastersRunsLosesNoRecord) {
  CheckALargeMaster({kInOrder});
}

TEST(PowerCutTest, AFileSystemsPowerCutAtRandomOperationsOfALargeMastersRunsLosesNoRecord) {
  CheckALargeMaster({kFileSystem, kBtrfs});
}

// The harness itself: told that one of the run's flushes was not done, or
// with one step of the recorded trace moved, it finds what a program that
// did so would lose, and in the shipped order nothing. Without the new
// master's flush, a directory flush makes its name durable while its bytes
// are not, and once the old master's delete is on the disk nothing holds
// all the records; so with that flush after the delete, in the file-system
// models, where the names land apart from the data (the in-order model,
// which lands the writes before the later names, cannot see it). Where the
// master is renamed aside and the new master named only after the delete,
// the new master may be nowhere when the delete has landed, in every model
// that keeps what was not flushed (the strict one goes from the backup
// straight to the new master at the last flush). Without the directory's
// flush before the delete, or with the delete before it, every model still
// keeps DATA's changes in the order made (btrfs's log adds only a flushed
// file's own names), so the delete never lands before the rename or the
// exchange: a harmless reorder, which must report nothing either.
TEST(PowerCutTest, AFlushNotDoneOrAStepMovedShowsWhatItWouldLose) {
  LargePurgeCase laid(kSmallRecords);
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
      {"the directory's flush before the delete not done, renamed aside",
       IgnoredFlush::kDirectoryBeforeDelete, MovedStep::kNone, kBtrfs, false, true},
      {"the new master's flush after the backup's delete", IgnoredFlush::kNone,
       MovedStep::kDeleteBeforeFileFlush, kInOrder, false},
      {"the new master's flush after the backup's delete", IgnoredFlush::kNone,
       MovedStep::kDeleteBeforeFileFlush, kFileSystem, true},
      {"the new master's flush after the backup's delete", IgnoredFlush::kNone,
       MovedStep::kDeleteBeforeFileFlush, kBtrfs, true},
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
    LayDressed(laid);
    RecordedRun purge(
        laid.dir.path, kPurge,
        c.renamedAside ? std::vector<std::string>{kRenamedAside} : std::vector<std::string>{});
    ASSERT_EQ(purge.run.exitStatus, kExitComplete) << purge.run.output;
    MoveStep(&purge, c.moved);
    ProofTally tally;
    testing::TestPartResultArray failures;
    {
      testing::ScopedFakeTestPartResultReporter reporter(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      CheckCuts(purge, EveryCut(purge, c.model, c.ignored), c.model, c.ignored, laid.purge,
                {{}, MastersMetadata(purge)}, &tally);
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
  for (CutModel model : kEveryModel) {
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

// What each model makes of a few operations of a shell's, in DATA (the
// writes by dd, which opens its file itself: a descriptor the shell
// redirects is another than the one the interposer watches): the names and
// bytes of every state it lays. Each script ends flushed, as a run must.
std::set<std::map<std::string, std::string>> StatesOf(const std::string& script, CutModel model) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("DATA"));
  WriteBytes(dir.File("DATA/A"), "a file as found\n");
  RecordedRun run(dir.path, {"-c", script}, {}, "sh");
  EXPECT_EQ(run.run.exitStatus, 0) << run.run.output << run.run.errorOutput;
  std::set<std::map<std::string, std::string>> states;
  for (const PowerCut& cut : EveryCut(run, model)) {
    TempDir laid;
    LayCut(run, cut, model, laid);
    std::map<std::string, std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(laid.File("DATA")))
      names[entry.path().filename().string()] = ReadBytes(entry.path().string());
    states.insert(names);
  }
  return states;
}

// A file's data not flushed lands in sectors: of a block, its first half
// alone may have reached the disk, the rest reading as zeros.
TEST(PowerCutTest, TheFileSystemModelsCutAWriteInsideABlock) {
  const std::string written(4096, 'x');
  const std::map<std::string, std::string> torn = {
      {"A", "a file as found\n"}, {"C", std::string(2048, 'x') + std::string(2048, '\0')}};
  for (CutModel model : {kFileSystem, kBtrfs}) {
    SCOPED_TRACE(NameOf(model) + " model");
    EXPECT_TRUE(
        StatesOf("printf '" + written +
                     "' | dd of=DATA/C bs=4096 iflag=fullblock status=none && sync DATA DATA/C",
                 model)
            .contains(torn));
  }
}

// btrfs's log tree: a file's flush persists the file's own name and not a
// neighbour's change before it, so the file may be named while the rename
// before it is not on the disk; a journal keeps the two in order.
TEST(PowerCutTest, BtrfsKeepsAFlushedFilesOwnNameOutOfOrder) {
  const std::string script =
      "mv DATA/A DATA/B && printf new | dd of=DATA/C status=none && sync DATA/C && sync DATA";
  const std::map<std::string, std::string> ownNameOnly = {{"A", "a file as found\n"}, {"C", "new"}};
  EXPECT_TRUE(StatesOf(script, kBtrfs).contains(ownNameOnly));
  EXPECT_FALSE(StatesOf(script, kFileSystem).contains(ownNameOnly));
}

}  // namespace
