// What the file system under the tests' directories grants of what the
// program asks of a data directory: a write lease (on a file without a
// name too), a rename that refuses to replace, an exchange of two names, an ACL, extended
// attributes and inode flags. The proof tests run on it as on any other; this says what they met
// there, in the proof summary, and fails on nothing the file system may refuse.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "screen/exit_status.h"
#include "testing/expected_screen.h"
#include "testing/proof_summary.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"
#include "testing/test_files.h"

namespace {

std::string KindOf(const std::string& path) {
  struct statfs info {};
  if (statfs(path.c_str(), &info) != 0) return "unknown";
  switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC: return "ext4";
    case XFS_SUPER_MAGIC: return "xfs";
    case BTRFS_SUPER_MAGIC: return "btrfs";
    case TMPFS_MAGIC: return "tmpfs";
    case FUSE_SUPER_MAGIC: return "fuse";
  }
  char magic[32];
  std::snprintf(magic, sizeof magic, "type 0x%lx", static_cast<unsigned long>(info.f_type));
  return magic;
}

// "granted", or "refused" and why (by default the reason in errno, so the
// call is made before this one).
std::string Grant(bool granted, const std::string& why = std::strerror(errno)) {
  return granted ? "granted" : "refused (" + why + ")";
}

std::string WriteLease(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool granted = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  std::string grant = Grant(granted);
  if (fd >= 0) close(fd);
  return grant;
}

// A write lease on a file made with no name in `dir` (O_TMPFILE), as the
// new master is held before it is named.
std::string NamelessLease(const TempDir& dir) {
  int fd = open(dir.path.c_str(), O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, 0600);
  bool granted = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  std::string grant = Grant(granted);
  if (fd >= 0) close(fd);
  return grant;
}

// Granted when two names swap their files in one step.
std::string RenameExchange(const TempDir& dir) {
  WriteBytes(dir.File("one"), "1");
  WriteBytes(dir.File("two"), "2");
  bool granted = renameat2(AT_FDCWD, dir.File("one").c_str(), AT_FDCWD, dir.File("two").c_str(),
                           RENAME_EXCHANGE) == 0;
  return Grant(granted && ReadBytes(dir.File("one")) == "2",
               granted ? "nothing swapped" : std::strerror(errno));
}

// Granted when a rename to a free name succeeds and one to a taken name
// fails with EEXIST.
std::string RenameNoReplace(const TempDir& dir) {
  WriteBytes(dir.File("from"), "x");
  WriteBytes(dir.File("taken"), "y");
  if (renameat2(AT_FDCWD, dir.File("from").c_str(), AT_FDCWD, dir.File("free").c_str(),
                RENAME_NOREPLACE) != 0) {
    return Grant(false);
  }
  bool refused = renameat2(AT_FDCWD, dir.File("free").c_str(), AT_FDCWD, dir.File("taken").c_str(),
                           RENAME_NOREPLACE) != 0;
  return Grant(refused && errno == EEXIST, refused ? std::strerror(errno) : "it replaced a file");
}

// As the tests set one: setfacl, whose complaint is the reason.
std::string Acl(const std::string& path) {
  FILE* command = popen(("setfacl -m u:nobody:r " + path + " 2>&1").c_str(), "r");
  if (command == nullptr) return Grant(false);
  std::string said;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, command) != nullptr) said += chunk;
  bool granted = pclose(command) == 0;
  while (!said.empty() && said.back() == '\n') said.pop_back();
  return Grant(granted, said);
}

std::string Attribute(const std::string& path, const char* name) {
  bool granted = setxattr(path.c_str(), name, "kept", 4, 0) == 0;
  return Grant(granted);
}

// No dump and no access time (chattr +dA), set and read back.
std::string InodeFlags(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  const int wanted = FS_NODUMP_FL | FS_NOATIME_FL;
  bool granted = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (granted) {
    flags |= wanted;
    granted = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  }
  std::string grant = Grant(granted && (flags & wanted) == wanted,
                            granted ? "the flags did not stay" : std::strerror(errno));
  if (fd >= 0) close(fd);
  return grant;
}

TEST(FileSystemTest, WhatTheTestsFileSystemGrants) {
  TempDir dir;
  std::string file = dir.File("probe");
  WriteBytes(file, "probe");
  std::string line =
      "file system " + KindOf(dir.path) + " under the tests: write lease " + WriteLease(file) +
      ", write lease on a file without a name " + NamelessLease(dir) + ", RENAME_NOREPLACE " +
      RenameNoReplace(dir) + ", RENAME_EXCHANGE " + RenameExchange(dir) + ", ACL " + Acl(file) +
      ", user attribute " + Attribute(file, "user.swapwell") + ", security attribute " +
      Attribute(file, "security.swapwell") + ", inode flags " + InodeFlags(file);
  std::cout << line << "\n";
  AddToProofSummary(line);
}

// A lease is this kernel's and sees only the opens that reach the file
// through it: through FUSE (bindfs), a network file system or an overlay,
// another program can write the file where the lease never hears of it. So
// only the local disk file systems hold the data files under a lease; on
// any other every run but the purge with the application stopped stops
// before anything changes. (CTest's file-system-bindfs runs this on a
// bindfs mount.)
TEST(FileSystemTest, OnlyAFileSystemWhoseLeasesSeeEveryOpenHoldsTheFiles) {
  const std::string kind = KindOf(TempDir().path);
  const bool held = kind == "ext4" || kind == "xfs" || kind == "btrfs" || kind == "tmpfs";
  const std::string master = MasterOf({{"12345", "01-01-60"}, {"00000", "01-01-60"}});
  const std::string purged = MasterOf({{"12345", "01-01-60"}});
  // Why, and for the purge and the check, {STOPPED}: the purge with the
  // application stopped, as advised in the test's directory.
  const std::string kNotHeld = " cannot be held alone on this host.\nIts file system, " + kind +
                               ", is not one on which a lease sees every open.\n";
  const std::string kAdvice = "With the application stopped, purge with:\n{STOPPED}\n";
  const std::string kFatal = "See docs - FATAL!\n";
  struct Case {
    std::vector<std::string> arguments;
    bool stoppedRun;         // a stopped run's backup, and no master
    std::string notHeld;     // the stop where no file is held (from row 12), "" for none
    std::string leftMaster;  // under the master's name after a completed run
  } cases[] = {
      {{"SWAPWELL.CFG"}, false, "DATA\\SWAPWELL.DAT" + kNotHeld + kAdvice + kFatal, purged},
      {{"--check", "SWAPWELL.CFG"},
       false,
       "DATA\\SWAPWELL.DAT" + kNotHeld + kAdvice + kFatal,
       master},
      {{"--recover", "SWAPWELL.CFG"}, true, "DATA\\SWAPWELL.BAK" + kNotHeld + kFatal, master},
      {{"--application-stopped", "SWAPWELL.CFG"}, false, "", purged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kind + ", " + c.arguments.front());
    TempDir dir;
    LayPurge(dir, master);
    if (c.stoppedRun)
      std::filesystem::rename(dir.File("DATA/SWAPWELL.DAT"), dir.File("DATA/SWAPWELL.BAK"));
    auto before = StateOf(dir.File("DATA"));
    ProgramRun run = RunPurge(c.arguments, dir.path, FixedClock("2026-12-22"));
    if (held || c.notHeld.empty()) {
      EXPECT_EQ(run.exitStatus, kExitComplete) << run.output;
      EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), c.leftMaster);
      EXPECT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
    } else {
      EXPECT_EQ(run.exitStatus, kExitFatalStop) << run.output;
      std::string notHeld = c.notHeld;
      if (size_t at = notHeld.find("{STOPPED}"); at != std::string::npos)
        notHeld.replace(at, 9, AdvisedIn(dir.path, "--application-stopped"));
      EXPECT_EQ(RowsFrom(run.output, 12), RowsOfLines(notHeld)) << run.output;
      EXPECT_EQ(StateOf(dir.File("DATA")), before);
    }
  }
  AddToProofSummary("file system " + kind +
                    (held ? ": the data files held under a lease, each run completed"
                          : ": no file held, the purge, the check and the recovery stopped before "
                            "anything changed, the purge with the application stopped completed"));
}

}  // namespace
