// What the file system under the tests' directories grants of what the
// program asks of a data directory: a write lease, a rename that refuses to
// replace, an ACL, extended attributes and inode flags. The proof tests run
// on it as on any other; this says what they met there, in the proof
// summary, and fails on nothing the file system may refuse.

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
#include <iostream>

#include "testing/proof_summary.h"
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
  std::string line = "file system " + KindOf(dir.path) + " under the tests: write lease " +
                     WriteLease(file) + ", RENAME_NOREPLACE " + RenameNoReplace(dir) + ", ACL " +
                     Acl(file) + ", user attribute " + Attribute(file, "user.swapwell") +
                     ", security attribute " + Attribute(file, "security.swapwell") +
                     ", inode flags " + InodeFlags(file);
  std::cout << line << "\n";
  AddToProofSummary(line);
}

}  // namespace
