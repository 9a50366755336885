// The rotation beside another program that opens a held file by name
// (Linux: its open waits on the run's lease), in this process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "host/host_error.h"
#include "master/data_file_stops.h"
#include "master/purge_pass.h"
#include "master/rotation.h"
#include "testing/purge_fixture.h"
#include "testing/stop_catcher.h"

namespace {

// Waits (10 s at the most) until the host has begun to break the lease on
// `file`: the other program's open is under way.
bool OpenUnderWay(HostFile file) {
  for (int waited = 0; waited < 10'000; ++waited) {
    if (OpenedElsewhere(file)) return true;
    usleep(1000);
  }
  return false;
}

// A run that another program's open of the new master or the backup waits
// on: a reader's of either and a writer's of the new master are outlived
// (the run completes and the open then completes on the complete new
// master, or on the old master it asked for); a writer's of the backup is
// not (the old master goes back under its name, for the writer to append
// to), and neither is any open the rest of the run does not fit the grace
// of (the backup kept beside the new master, which the writer appends to
// once the run has let the files go).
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
    int otherStatus = -1;  // the shell's
    CaughtStop stop = StopOf([&] {
      MasterFiles files = RotateMaster(run, HostDirectory{}, Hold::kLeased, FullDate{2026, 12, 22});
      other = std::thread([&] { otherStatus = std::system(command.c_str()); });
      ASSERT_TRUE(OpenUnderWay(c.opened == std::string("SWAPWELL.DAT") ? files.output.file
                                                                       : files.input.file));
      if (c.restDoesNotFit) {
        // A pass that took 1,000 s for its first record, with a terabyte left.
        run.pass = {std::chrono::steady_clock::now() - std::chrono::seconds(1000), 284,
                    int64_t{1} << 40};
        StopIfDisturbed(run, files.input, &files.output);
      }
      RunPurgePass(run, files.input, &files.output, FullDate{2026, 12, 22});
      RemoveBackup(run, files);
    });
    // A stop closes nothing: the files go now, and the open completes.
    std::string reason;
    for (HostFile* file : {&run.held.oldMaster, &run.held.newMaster})
      if (file->handle != -1) CloseFile(file, &reason);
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
