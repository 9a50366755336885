// A real full disk: the data directory is a small tmpfs, mounted in a mount
// namespace of this test process's own (root, or CAP_SYS_ADMIN, needed;
// skipped otherwise), so that the new master cannot be made whole.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "screen/exit_status.h"
#include "testing/lifecycle_check.h"
#include "testing/proof_summary.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"

namespace {

using enum Lifecycle;

// A tmpfs on `path` that only this process and its children see; unmounted
// when it goes. `why` says what stood in the way when it could not be had.
struct PrivateTmpfs {
  PrivateTmpfs(const std::string& path, const std::string& options) : path(path) {
    if (unshare(CLONE_NEWNS) != 0)
      why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      why = std::string("making the mounts private: ") + std::strerror(errno);
    else if (mount("swapwell-test", path.c_str(), "tmpfs", 0, options.c_str()) != 0)
      why = std::string("mounting a tmpfs: ") + std::strerror(errno);
  }
  ~PrivateTmpfs() {
    if (why.empty()) umount2(path.c_str(), MNT_DETACH);
  }
  std::string path;
  std::string why;
};

TEST(FullDiskTest, TheNewMasterFindsNoRoomAndTheOldRecordsStay) {
  // Masters of 3000 records, one in ten dropped.
  std::vector<Row> rows, kept;
  for (int i = 1; i <= 3000; ++i) {
    rows.push_back({i % 10 == 4 ? "00000" : "12345", "01-01-60", "record " + std::to_string(i)});
    if (rows.back().code != "00000") kept.push_back(rows.back());
  }
  const std::string kBackupKept =
      "Every record of the old master is in DATA\\SWAPWELL.BAK.  See docs.\n"
      "swapwell-purge --check SWAPWELL.CFG says what to do.\n";
  struct Case {
    std::string name;
    std::string tmpfsOptions;
    std::string report;
    Lifecycle left;
  } cases[] = {
      // 832 KiB of old master and 1 MiB in all: the pass fills the disk, and
      // the stop puts the old master back.
      {"no room for the records", "size=1m",
       "Error writing DATA\\SWAPWELL.DAT: No space left on device\n"
       "The master is as it was before the purge.\n",
       kBeforeRename},
      // The directory and the master take both inodes: no new file.
      {"no inode for the new master", "nr_inodes=2",
       "Error creating DATA\\SWAPWELL.DAT: No space left on device\n" + kBackupKept, kAfterRename},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir.File("DATA"));
    PrivateTmpfs tmpfs(dir.File("DATA"), c.tmpfsOptions);
    if (!tmpfs.why.empty()) {
      AddToProofSummary("full disk: skipped, no private tmpfs to fill (" + tmpfs.why + ")");
      GTEST_SKIP() << "needs a private tmpfs for a disk to fill: " << tmpfs.why;
    }
    PurgeCase purge = SmallPurgeCase(dir, MasterOf(rows), MasterOf(kept));

    ProgramRun run = RunPurgeToday(dir.path);
    EXPECT_EQ(run.exitStatus, kExitFailure);
    EXPECT_EQ(RowsFrom(run.output, 12), c.report) << run.output;
    EXPECT_EQ(run.errorOutput, c.report);
    Lifecycle row = LifecycleOf(purge);
    EXPECT_EQ(row, c.left) << NameOf(row);
    // The disk is still full, so no purge can complete: from the old master
    // back there is nothing more to run.
    if (row == kBeforeRename) continue;
    ExpectTheNextRunsKeepThePromise(
        purge, row,
        [&](const std::vector<std::string>& arguments) {
          return RunPurgeToday(arguments, dir.path);
        },
        false);
  }
  AddToProofSummary("full disk: " + std::to_string(std::size(cases)) +
                    " runs on a tmpfs that fills (out of space during the pass: the old master put "
                    "back; out of inodes at the create: the backup kept, followed by a check, a "
                    "next run and a recovery)");
}

}  // namespace
