// A real full disk: the data directory is a small tmpfs, mounted in a mount
// namespace of this test process's own (root, or CAP_SYS_ADMIN, needed;
// skipped otherwise), so that the new master cannot be made whole; and the
// check's preflight, which finds such a disk, and a read-only one, before
// any change.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

#include "screen/exit_status.h"
#include "master/new_master_room.h"
#include "testing/lifecycle_check.h"
#include "testing/proof_summary.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"
#include "testing/purge_runs_posix.h"

namespace {

using enum Lifecycle;

// Masters of 3000 records, one in ten dropped.
std::vector<Row> Rows3000() {
  std::vector<Row> rows;
  for (int i = 1; i <= 3000; ++i)
    rows.push_back({i % 10 == 4 ? "00000" : "12345", "01-01-60", "record " + std::to_string(i)});
  return rows;
}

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
  bool MakeReadOnly() const {
    return mount("swapwell-test", path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  std::string path;
  std::string why;
};

TEST(FullDiskTest, TheNewMasterFindsNoRoomAndTheOldRecordsStay) {
  struct Case {
    std::string name;
    std::string tmpfsOptions;
    std::string report;
    Lifecycle left;
    bool roomClaimed = false;  // the purge's look at the room told of more than there is
  } cases[] = {
      // 832 KiB of old master and 1 MiB in all, the room the purge looks
      // at before its rename claimed larger (the interposer): the pass
      // fills the disk, and the stop puts the old master back.
      {"no room for the records", "size=1m",
       "Error writing DATA\\SWAPWELL.DAT: No space left on device\n"
       "The master is as it was before the purge.\n",
       kUntouched, true},
      // The directory and the master take both inodes: no new file, made
      // before anything changes (with no name; under its name, after the
      // rename, where the file system makes no file without one).
      {"no inode for the new master", "nr_inodes=2",
       "Error creating DATA\\SWAPWELL.DAT: No space left on device\n", kUntouched},
  };
  std::vector<Row> rows = Rows3000(), kept;
  for (const Row& row : rows)
    if (row.code != "00000") kept.push_back(row);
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

    std::vector<std::string> prefix;
    if (c.roomClaimed) prefix = WithFaultInterposer(dir.path, {"SWAPWELL_FAULT_ROOM=1000000000"});
    ProgramRun run = RunPurge({"SWAPWELL.CFG"}, dir.path, TodaysClock(prefix));
    EXPECT_EQ(run.exitStatus, kExitFailure);
    EXPECT_EQ(RowsFrom(run.output, 12), c.report) << run.output;
    EXPECT_EQ(run.errorOutput, c.report);
    Lifecycle row = LifecycleOf(purge);
    EXPECT_EQ(row, c.left) << NameOf(row);
    // The disk is still full, so no purge can complete: from the old master
    // back there is nothing more to run.
    if (row == kUntouched) continue;
    ExpectTheNextRunsKeepThePromise(
        purge, row,
        [&](const std::vector<std::string>& arguments) {
          return RunPurgeToday(arguments, dir.path);
        },
        false);
  }
  AddToProofSummary("full disk: " + std::to_string(std::size(cases)) +
                    " runs on a tmpfs that fills (out of space during the pass: the old master put "
                    "back; out of inodes at the create: nothing changed)");
}

// The check as a preflight: what would stop the purge is found before any
// change, and each finding is the stop the purge then gives (the same
// line), with its exit status; neither changes a file.
TEST(FullDiskTest, TheCheckFindsWhatWouldStopThePurgeBeforeAnyChange) {
  const std::string kRoom =
      "DATA\\ has N bytes free; the new master needs " + std::to_string(NewMasterNeeds(2700)) + ".";
  struct Case {
    std::string name;
    std::string tmpfsOptions;
    bool readOnly;
    int exitStatus;     // the check's and the purge's
    std::string check;  // the check's first line
    std::string purge;  // the purge's first line
    std::string after;  // the rows after it, both runs'
  } cases[] = {
      // 832 KiB of old master in 1 MiB: no room for the 2,700 records kept.
      {"too little space", "size=1m", false, kExitFatalStop, kRoom, kRoom, "See docs - FATAL!\n"},
      {"no inode for the new master", "nr_inodes=2", false, kExitFailure,
       "Error creating DATA\\SWAPWELL.DAT: No space left on device",
       "Error creating DATA\\SWAPWELL.DAT: No space left on device", ""},
      {"a read-only data directory", "size=4m", true, kExitFailure,
       "Error creating DATA\\SWAPWELL.DAT: Read-only file system",
       "Error creating DATA\\SWAPWELL.DAT: Read-only file system",
       "DATA\\ is on a file system mounted read-only.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir.File("DATA"));
    PrivateTmpfs tmpfs(dir.File("DATA"), c.tmpfsOptions);
    if (!tmpfs.why.empty()) GTEST_SKIP() << "needs a private tmpfs: " << tmpfs.why;
    LayPurge(dir, MasterOf(Rows3000()));
    if (c.readOnly) {
      ASSERT_TRUE(tmpfs.MakeReadOnly()) << std::strerror(errno);
    }
    auto before = StateOf(dir.File("DATA"));
    for (const auto& [mode, line] : {std::pair{"--check", c.check}, {"", c.purge}}) {
      std::vector<std::string> arguments = {"SWAPWELL.CFG"};
      if (*mode != '\0') arguments.insert(arguments.begin(), mode);
      ProgramRun run = RunPurgeToday(arguments, dir.path);
      std::string shown = std::regex_replace(
          OutputRow(run.output, 12), std::regex(" has [0-9]+ bytes free"), " has N bytes free");
      EXPECT_EQ(run.exitStatus, c.exitStatus) << mode << run.output;
      EXPECT_EQ(shown, line) << mode << run.output;
      EXPECT_EQ(RowsFrom(run.output, 13), c.after) << mode;
      EXPECT_EQ(StateOf(dir.File("DATA")), before) << mode;
    }
  }
  AddToProofSummary("preflight: " + std::to_string(std::size(cases)) +
                    " data directories a purge cannot complete in (too little space, no inode, "
                    "read only), each found by the check with the purge's own stop");
}

}  // namespace
