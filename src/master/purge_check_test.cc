#include "master/purge_check.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/host_error.h"
#include "master/rotation.h"
#include "testing/disk_faults.h"
#include "testing/purge_fixture.h"
#include "testing/stop_catcher.h"

namespace {

// The check's trial of the new master, failed at each step: the check
// stops with the error report the purge then gives at the same step (the
// purge's own notes after it), and the trial leaves no file.
TEST(CheckPurgeTest, ATrialOfTheNewMasterThatFailsIsThePurgesStop) {
#ifdef _WIN32
  const DiskCall kNewMasterCreate = DiskCall::kCreate;
#else
  const DiskCall kNewMasterCreate = DiskCall::kCreateNameless;  // on a file system that has it
#endif
  const std::string kMaster = MasterOf({{"11111", "01-01-60"}, {"00000", "01-01-60"}});
  const FullDate kToday{2026, 12, 22};
  struct Case {
    DiskCall checksCall, purgesCall;
    std::string operation;  // of the error report
  } cases[] = {
      {DiskCall::kCreateTrial, kNewMasterCreate, "creating"},
      {DiskCall::kCopyOwner, DiskCall::kCopyOwner, "setting the owner and mode of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    TempDir dir;
    std::string master = dir.File("SWAPWELL.DAT");
    WriteBytes(master, kMaster);
    auto runOf = [&](CaughtRun& caught, RunMode mode) {
      caught.run.mode = mode;
      caught.run.masterPath = master;
      caught.run.backupPath = master.substr(0, master.size() - 3) + "BAK";
    };
    CaughtRun check;
    runOf(check, RunMode::kCheck);
    CaughtStop checked;
    {
      DiskFault fault(c.checksCall, 1);
      checked = StopOf([&] { CheckPurge(check.run, HostDirectory{}, kToday); });
    }
    EXPECT_EQ(checked.exitStatus, kExitFailure);
    EXPECT_EQ(checked.lines, StopLines{HostError(c.operation, master, kInjectedReason)});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              1)
        << "the trial left a file";
    EXPECT_EQ(std::filesystem::file_size(master), kMaster.size());

    // In a directory of its own: the stopped check still holds its master.
    TempDir purgesDir;
    master = purgesDir.File("SWAPWELL.DAT");
    WriteBytes(master, kMaster);
    CaughtRun purge;
    runOf(purge, RunMode::kPurge);
    CaughtStop purged;
    {
      DiskFault fault(c.purgesCall, 1);
      Rotation rotation;
      purged = StopOf(
          [&] { RotateMaster(purge.run, rotation, HostDirectory{}, Hold::kLeased, kToday); });
    }
    EXPECT_EQ(purged.exitStatus, checked.exitStatus);
    ASSERT_FALSE(purged.lines.empty());
    EXPECT_EQ(purged.lines.front(), HostError(c.operation, master, kInjectedReason));
  }
}

}  // namespace
