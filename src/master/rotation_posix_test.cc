// The rotation beside another program that opens a held file by name
// (Linux: its open waits on the run's lease until the run lets it through),
// in this process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "host/host_error.h"
#include "master/data_file_stops.h"
#include "master/purge_pass.h"
#include "master/rotation.h"
#include "testing/disk_faults.h"
#include "testing/purge_fixture.h"
#include "testing/purge_phases.h"
#include "testing/stop_catcher.h"

namespace {

// Waits (10 s at the most) until the host has begun to break the lease on
// `file` and its word of it has reached the run: the other program's open
// is under way, and the run's next look at a safe point sees it (the host
// may report the break before its signal has come).
bool OpenUnderWay(HostFile file) {
  for (int waited = 0; waited < 10'000; ++waited) {
    if (LeaseBreakOf(file, LeaseLook::kWord).open != OpenFor::kNothing) return true;
    usleep(1000);
  }
  return false;
}

const Row kKept1 = {"11111", "01-01-60"}, kVacant = {"00000", "01-01-60"},
          kKept2 = {"22222", "01-01-70"}, kExpired = {"33333", "12-01-26"};

// Beside the master, another program's open of it during the pass goes
// through at once: a reader reads the old master, a writer's records land
// in it and the rotation catches them up by the purge's rule, whatever it
// changed (records added, changed in place, the file cut short), so that the
// new master put in place is the purge of the master as the writer left it.
TEST(RotationBesideTest, AnOpenOfTheMasterDuringThePassGoesThroughAndIsCaughtUp) {
  TempDir probe;
  if (!MakesNamelessFiles(probe)) GTEST_SKIP() << "the host makes no file without a name";
  const std::string oldMaster = MasterOf({kKept1, kVacant, kKept2, kExpired});
  struct Case {
    const char* name;
    std::string command;      // {M} the master, {R} the other program's record, {S} its report
    Row record;               // what it writes, where it writes
    std::vector<Row> master;  // the master it leaves
    std::vector<Row> kept;    // the new master
  } cases[] = {
      {"a reader", "wc -c < {M} > {S}", {}, {kKept1, kVacant, kKept2, kExpired}, {kKept1, kKept2}},
      {"a writer adding a record",
       "cat {R} >> {M}",
       {"99999", "01-01-70", "added"},
       {kKept1, kVacant, kKept2, kExpired, {"99999", "01-01-70", "added"}},
       {kKept1, kKept2, {"99999", "01-01-70", "added"}}},
      {"a writer adding an expired record",
       "cat {R} >> {M}",
       {"88888", "12-01-26", "added"},
       {kKept1, kVacant, kKept2, kExpired, {"88888", "12-01-26", "added"}},
       {kKept1, kKept2}},
      {"a writer changing a kept record",
       "dd if={R} of={M} bs=284 seek=0 conv=notrunc status=none",
       {"11112", "01-01-60", "changed"},
       {{"11112", "01-01-60", "changed"}, kVacant, kKept2, kExpired},
       {{"11112", "01-01-60", "changed"}, kKept2}},
      {"a writer vacating a kept record",
       "dd if={R} of={M} bs=284 seek=2 conv=notrunc status=none",
       {"00000", "01-01-70", "vacated"},
       {kKept1, kVacant, {"00000", "01-01-70", "vacated"}, kExpired},
       {kKept1}},
      {"a writer filling a vacant record",
       "dd if={R} of={M} bs=284 seek=1 conv=notrunc status=none",
       {"44444", "01-01-70", "filled"},
       {kKept1, {"44444", "01-01-70", "filled"}, kKept2, kExpired},
       {kKept1, {"44444", "01-01-70", "filled"}, kKept2}},
      {"a writer cutting it short",
       "perl -e 'truncate($ARGV[0], 284) or exit 1' {M}",
       {},
       {kKept1},
       {kKept1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string master = dir.File("SWAPWELL.DAT"), backup = dir.File("SWAPWELL.BAK");
    WriteBytes(master, oldMaster);
    WriteBytes(dir.File("record"), c.record.code.empty() ? "" : RecordBytes(RecordOf(c.record)));
    std::string command = c.command;
    for (auto [name, path] :
         {std::pair{"{M}", master}, {"{R}", dir.File("record")}, {"{S}", dir.File("seen")}}) {
      for (size_t at; (at = command.find(name)) != std::string::npos;) command.replace(at, 3, path);
    }
    CaughtRun caught;
    PurgeRun& run = caught.run;
    run.masterPath = master;
    run.backupPath = backup;
    Rotation rotation;
    PurgeTotals totals;
    CaughtStop stop = StopOf([&] {
      RotateMaster(run, rotation, HostDirectory{}, Hold::kLeased, kTestsToday);
      totals = RunPurgePass(run, rotation.input, &rotation.output, &rotation.held, kTestsToday);
      std::thread other([&] { EXPECT_EQ(std::system(command.c_str()), 0); });
      ASSERT_TRUE(OpenUnderWay(rotation.held.oldMaster));
      // The pass's next look lets it through.
      StopIfOpenedElsewhere(run, rotation.held, rotation.input, &rotation.output);
      other.join();
      PutNewMasterInPlace(run, rotation, kTestsToday, &totals);
      RemoveBackup(run, rotation);
    });
    EXPECT_FALSE(stop.stopped) << testing::PrintToString(stop);
    EXPECT_EQ(ReadBytes(master), MasterOf(c.kept));
    EXPECT_FALSE(PathExists(backup));
    auto processed = static_cast<int64_t>(c.master.size());
    auto retained = static_cast<int64_t>(c.kept.size());
    EXPECT_EQ(totals.processed, processed);
    EXPECT_EQ(totals.retained, retained);
    EXPECT_EQ(totals.deleted, processed - retained);
    if (c.command.starts_with("wc")) {
      EXPECT_EQ(ReadBytes(dir.File("seen")), std::to_string(oldMaster.size()) + "\n");
    }
  }
}

// A writer whose open of the master comes just before the rotation holds
// it for the exchange, and which then changes a record in place: its open
// waits, the names go back once exchanged and its open goes through; the
// next try proves the new master in place against the master, held still,
// and mends it from the changed record on before the old master goes.
struct WriterBeforeTheHold {
  static inline DiskCalls host;
  static inline Rotation* rotation = nullptr;
  static inline std::string command;
  static inline std::thread writer;
  // The bulk flush, just before the hold.
  static bool SyncFile(HostFile file, std::string* reason) {
    if (rotation != nullptr && !writer.joinable()) {
      writer = std::thread([] { EXPECT_EQ(std::system(command.c_str()), 0); });
      EXPECT_TRUE(OpenUnderWay(rotation->held.oldMaster));
    }
    return host.syncFile(file, reason);
  }
};

TEST(RotationBesideTest, ARecordChangedAsTheRunHoldsTheMasterIsInTheNewMaster) {
  TempDir probe;
  if (!MakesNamelessFiles(probe)) GTEST_SKIP() << "the host makes no file without a name";
  TempDir dir;
  std::string master = dir.File("SWAPWELL.DAT"), backup = dir.File("SWAPWELL.BAK");
  WriteBytes(master, MasterOf({kKept1, kVacant, kKept2}));
  const Row changed = {"11112", "01-01-60", "changed"};
  WriteBytes(dir.File("record"), RecordBytes(RecordOf(changed)));
  CaughtRun caught;
  caught.run.masterPath = master;
  caught.run.backupPath = backup;
  Rotation rotation;
  WriterBeforeTheHold::host = diskCalls;
  WriterBeforeTheHold::rotation = &rotation;
  WriterBeforeTheHold::command =
      "dd if=" + dir.File("record") + " of=" + master + " bs=284 conv=notrunc status=none";
  diskCalls.syncFile = WriterBeforeTheHold::SyncFile;
  CaughtStop stop = StopOf([&] { PurgeInProcess(caught.run, rotation); });
  diskCalls = WriterBeforeTheHold::host;
  WriterBeforeTheHold::rotation = nullptr;
  ASSERT_TRUE(WriterBeforeTheHold::writer.joinable());
  WriterBeforeTheHold::writer.join();
  EXPECT_FALSE(stop.stopped) << testing::PrintToString(stop);
  EXPECT_EQ(ReadBytes(master), MasterOf({changed, kKept2}));
  EXPECT_FALSE(PathExists(backup));
}

// The master renamed aside (as where the host makes no file without a
// name): a run that another program's open of the new master or the backup
// waits on. A reader's of either and a writer's of the new master are
// outlived (the run completes and the open then completes on the complete
// new master, or on the old master it asked for); a writer's of the backup
// is not (the old master goes back under its name, for the writer to
// append to), and neither is any open the rest of the run does not fit the
// grace of (the backup kept beside the new master, which the writer appends
// to once the run has let the files go).
TEST(RotationGraceTest, AnOpenTheRunCanOutliveWaitsForTheCompleteNewMaster) {
  const std::string oldMaster =
      MasterOf({{"11111", "01-01-60"}, {"00000", "01-01-60"}, {"22222", "01-01-70"}});
  const std::string newMaster = MasterOf({{"11111", "01-01-60"}, {"22222", "01-01-70"}});
  const std::string appended = RecordBytes(RecordOf({"99999", "01-01-70", "the application's"}));
  struct Case {
    const char* name;
    const char* opened;  // the name the other program opens
    bool writer;         // appends a record, or reads the length
    bool restDoesNotFit;
    int exitStatus;
    std::string master, backup;  // afterwards; "" for no file
    std::string seen = "";       // the reader's length
  } cases[] = {
      {"a reader of the new master", "SWAPWELL.DAT", false, false, kExitComplete, newMaster, "",
       std::to_string(newMaster.size())},
      {"a writer of the new master", "SWAPWELL.DAT", true, false, kExitComplete,
       newMaster + appended, ""},
      {"a reader of the backup", "SWAPWELL.BAK", false, false, kExitComplete, newMaster, "",
       std::to_string(oldMaster.size())},
      {"a writer of the backup", "SWAPWELL.BAK", true, false, kExitFailure, oldMaster + appended,
       ""},
      {"a writer of the new master, the rest not fitting", "SWAPWELL.DAT", true, true, kExitFailure,
       appended, oldMaster},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string master = dir.File("SWAPWELL.DAT"), backup = dir.File("SWAPWELL.BAK");
    WriteBytes(master, oldMaster);
    WriteBytes(dir.File("appended"), appended);
    CaughtRun caught;
    PurgeRun& run = caught.run;
    run.masterPath = master;
    run.backupPath = backup;
    std::string opened = dir.File(c.opened);
    std::string command = c.writer ? "cat " + dir.File("appended") + " >> " + opened
                                   : "wc -c < " + opened + " > " + dir.File("seen");
    std::thread other;
    Rotation rotation;
    int otherStatus = -1;  // the shell's
    CaughtStop stop = StopOf([&] {
      {
        DiskFault aside(DiskCall::kCreateNameless, 1, Refusal::kNotOffered);
        RotateMaster(run, rotation, HostDirectory{}, Hold::kLeased, kTestsToday);
      }
      other = std::thread([&] { otherStatus = std::system(command.c_str()); });
      ASSERT_TRUE(OpenUnderWay(c.opened == std::string("SWAPWELL.DAT") ? rotation.output.file
                                                                       : rotation.input.file));
      if (c.restDoesNotFit) {
        // A pass that took 1,000 s for its first record, with a terabyte left.
        rotation.held.pass = {
            .began = std::chrono::steady_clock::now() - std::chrono::seconds(1000),
            .done = 284,
            .length = int64_t{1} << 40};
        StopIfDisturbed(run, &rotation.held, rotation.input, &rotation.output);
      }
      PurgeTotals totals =
          RunPurgePass(run, rotation.input, &rotation.output, &rotation.held, kTestsToday);
      PutNewMasterInPlace(run, rotation, kTestsToday, &totals);
      RemoveBackup(run, rotation);
    });
    // A stop closes nothing: the files go now, and the open completes.
    CloseHeldFiles(rotation);
    if (other.joinable()) {
      other.join();
      EXPECT_EQ(otherStatus, 0) << command;
    }
    EXPECT_EQ(stop.exitStatus, c.exitStatus) << ::testing::PrintToString(stop);
    if (c.exitStatus == kExitFailure) {
      StopLines lines =
          c.restDoesNotFit
              ? StopLines{HostError("writing", master, kOpenedElsewhere), OldRecordsNote(backup),
                          "swapwell-purge --check " + std::string(kCaughtConfig) +
                              " says what to do."}
              : StopLines{HostError("reading", backup, kOpenedElsewhere),
                          "The master is as it was before the purge."};
      EXPECT_EQ(stop.lines, lines);
    }
    EXPECT_EQ(ReadBytes(master), c.master);
    EXPECT_EQ(PathExists(backup) ? ReadBytes(backup) : "", c.backup);
    if (!c.writer) {
      EXPECT_EQ(ReadBytes(dir.File("seen")), c.seen + "\n") << "the reader's open";
    }
  }
}

}  // namespace
