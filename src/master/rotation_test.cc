#include "master/rotation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "master/purge_pass.h"
#include "testing/purge_fixture.h"

namespace {

// What a file held by the run holds, read through its handle: opening it by
// name would break the hold (and wait for it).
std::string HeldBytes(const RecordFile& records) {
  std::string bytes(1 << 16, '\0');
  std::string reason;
  int64_t got = ReadAt(records.file, bytes.data(), static_cast<int64_t>(bytes.size()), 0, &reason);
  EXPECT_GE(got, 0) << reason;
  bytes.resize(got < 0 ? 0 : got);
  return bytes;
}

// The stops of RotateMaster end the process; run_test.cc runs the program
// for those. Here the phases run in this process, and the disk is looked at
// between them.
TEST(RotationTest, TheMasterAndBackupNamesHoldWhatEachMomentPromises) {
  TempDir dir;
  std::string oldMaster =
      MasterOf({{"11111", "01-01-60"}, {"00000", "01-01-60"}, {"22222", "01-01-70"}});
  std::string master = dir.File("SWAPWELL.DAT"), backup = dir.File("SWAPWELL.BAK");
  WriteBytes(master, oldMaster);
  ConsoleScreen screen(OutputKind::kNoTerminal);
  PurgeRun run(screen);

  MasterFiles files = RotateMaster(run, HostDirectory{}, master, backup, Hold::kLeased);
  EXPECT_EQ(std::filesystem::file_size(master), 0u) << "after the create: an empty master";
  EXPECT_EQ(std::filesystem::file_size(backup), oldMaster.size());
  EXPECT_EQ(HeldBytes(files.input), oldMaster) << "the old master under the backup name";

  PurgeTotals totals = RunPurgePass(run, files.input, &files.output, FullDate{2026, 12, 22});
  EXPECT_EQ(totals.retained, 2);
  EXPECT_EQ(HeldBytes(files.input), oldMaster) << "the pass never writes the backup";

  RemoveBackup(run, files);
  EXPECT_EQ(ReadBytes(master), MasterOf({{"11111", "01-01-60"}, {"22222", "01-01-70"}}));
  EXPECT_FALSE(PathExists(backup));
}

TEST(RotationTest, EachFileKeepsTheNameItWasFoundUnder) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("data"));
  WriteBytes(dir.File("data/swapwell.dat"), MasterOf({{"11111", "01-01-60"}}));
  ConsoleScreen screen(OutputKind::kNoTerminal);
  PurgeRun run(screen);
  std::string written = dir.path + "\\DATA\\";
  HostDirectory data;
  std::string reason;
  ASSERT_EQ(LockDirectory(dir.File("data"), &data, &reason), DirectoryLock::kLocked) << reason;
  MasterFiles files =
      RotateMaster(run, data, written + "SWAPWELL.DAT", written + "SWAPWELL.BAK", Hold::kLeased);
  EXPECT_TRUE(PathExists(dir.File("data/SWAPWELL.BAK")));
  EXPECT_EQ(files.output.writtenPath, written + "SWAPWELL.DAT");
  RunPurgePass(run, files.input, &files.output, FullDate{2026, 12, 22});
  RemoveBackup(run, files);
  EXPECT_EQ(ReadBytes(dir.File("data/swapwell.dat")), MasterOf({{"11111", "01-01-60"}}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("data")),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
