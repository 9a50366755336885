#include "host/disk.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/disk_transfer.h"
#include "host/host_error.h"

namespace {

bool Fail(std::string* reason, int errorNumber = errno) {
  *reason = SystemReason(errorNumber);
  return false;
}

// A NUL inside a path would silently name another file.
bool Usable(const std::string& path) { return path.find('\0') == std::string::npos; }

int Descriptor(HostFile file) { return static_cast<int>(file.handle); }

// The descriptors whose lease the host has begun to break: another program
// is opening the file and waits. The host's signal for it is SIGIO, set
// with F_SETSIG so that it carries the descriptor.
constexpr int kWatchedDescriptors = 256;
volatile sig_atomic_t leaseBroken[kWatchedDescriptors];
volatile sig_atomic_t anyLeaseBroken = 0;

void NoteLeaseBreak(int, siginfo_t* info, void*) {
  anyLeaseBroken = 1;
  if (info->si_fd >= 0 && info->si_fd < kWatchedDescriptors) leaseBroken[info->si_fd] = 1;
}

enum class Lease { kHeld, kInUse, kNone };

// A write lease on `fd`: granted only while no other descriptor has the
// file open. kNone where the file system or the runner's rights grant no
// lease at all; the file is then held without one.
Lease TakeWriteLease(int fd) {
  static bool watching = [] {
    struct sigaction noted {};
    noted.sa_sigaction = NoteLeaseBreak;
    sigemptyset(&noted.sa_mask);
    noted.sa_flags = SA_SIGINFO | SA_RESTART;
    return sigaction(SIGIO, &noted, nullptr) == 0;
  }();
  if (!watching || fcntl(fd, F_SETSIG, SIGIO) != 0 || fcntl(fd, F_SETOWN, getpid()) != 0)
    return Lease::kNone;
  if (fd < kWatchedDescriptors) leaseBroken[fd] = 0;
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return Lease::kHeld;
  return errno == EAGAIN ? Lease::kInUse : Lease::kNone;
}

// The master and the new master hold these; nothing else is given a mode.
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

bool IsMember(gid_t group) {
  if (group == getegid()) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(count);
  count = getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[i] == group) return true;
  return false;
}

constexpr char kAccessAcl[] = "system.posix_acl_access";

// Every extended attribute of `from` (the ACL among them) onto `to`. A file
// created in a directory with a default ACL has an ACL of its own, which
// goes when `from` has none.
bool CopyExtendedAttributes(int from, int to, std::string* reason) {
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size < 0) return errno == ENOTSUP || Fail(reason);
  std::vector<char> names(size);
  size = flistxattr(from, names.data(), names.size());
  if (size < 0) return Fail(reason);
  bool hasAcl = false;
  for (ssize_t at = 0; at < size;) {
    const char* name = names.data() + at;
    at += strlen(name) + 1;
    hasAcl = hasAcl || strcmp(name, kAccessAcl) == 0;
    ssize_t length = fgetxattr(from, name, nullptr, 0);
    if (length < 0) return Fail(reason);
    std::vector<char> value(length);
    length = fgetxattr(from, name, value.data(), value.size());
    if (length < 0 || fsetxattr(to, name, value.data(), length, 0) != 0) return Fail(reason);
  }
  if (!hasAcl && fremovexattr(to, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP)
    return Fail(reason);
  return true;
}

// The host caches a file in folios of up to 2 MiB, aligned in the file: a
// drop frees only whole folios inside its range, so it goes by whole
// stretches of this size.
constexpr int64_t kCacheStretch = 2 << 20;
// How far ahead of the reads a check looks: the host's read-ahead must not
// have reached a stretch before the check has noted what was cached in it.
// The host reads ahead up to twice its window (read_ahead_kb), which can be
// 8 MiB; a stretch that read-ahead did reach counts as cached and stays.
constexpr int64_t kLookAheadStretches = 16;
constexpr int64_t kTrailStretches = 64;  // the bits of CacheTrail::foundCached

#ifndef SYS_cachestat
#define SYS_cachestat 451
#endif

// Whether the host has any page of the stretch in its cache; true when it
// cannot say, so that nothing is dropped on a guess.
bool AnyCached(int fd, int64_t stretch) {
  struct {
    uint64_t offset, length;
  } range = {static_cast<uint64_t>(stretch * kCacheStretch), kCacheStretch};
  struct {
    uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
  } state{};
  return syscall(SYS_cachestat, fd, &range, &state, 0) != 0 || state.cached != 0;
}

}  // namespace

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return Usable(path) && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ExamineEntry(const std::string& path, EntryKind* kind, std::string* reason) {
  struct stat info;
  if (!Usable(path)) {
    *kind = EntryKind::kNothing;  // no such name can exist
  } else if (lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) return Fail(reason);
    *kind = EntryKind::kNothing;
  } else {
    *kind = S_ISREG(info.st_mode) ? EntryKind::kPlainFile : EntryKind::kOther;
  }
  return true;
}

DirectoryLock LockDirectory(const std::string& path, std::string* reason) {
  if (!Usable(path)) return DirectoryLock::kNoDirectory;  // no such name can exist
  // Held open until the process ends, which releases the lock.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG)
      return DirectoryLock::kNoDirectory;
    return Fail(reason), DirectoryLock::kFailed;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return DirectoryLock::kHeldByAnother;
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return DirectoryLock::kLocked;
    if (errno != EINTR) return Fail(reason), DirectoryLock::kFailed;
  }
  return DirectoryLock::kLocked;
}

bool OpenFile(const std::string& path, OpenMode mode, HostFile* file,
              std::string* reason) {
  if (!Usable(path)) return Fail(reason, EINVAL);
  int flags = (mode == OpenMode::kReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  int fd = open(path.c_str(), flags);
  if (fd < 0) return Fail(reason);
  file->handle = fd;
  return true;
}

SoleOpen OpenAlone(const std::string& path, HostFile* file, std::string* reason) {
  if (!Usable(path)) return Fail(reason, EINVAL), SoleOpen::kFailed;
  // Not blocking: a FIFO put in the file's place must not hang the run, and
  // another program's own lease on the file refuses at once. Its access
  // time stays where the owner may keep it: a check reads the master and
  // changes nothing.
  int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path.c_str(), flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ELOOP) return SoleOpen::kNotPlainFile;
    if (errno == EWOULDBLOCK) return SoleOpen::kInUse;
    return Fail(reason), SoleOpen::kFailed;
  }
  struct stat info;
  SoleOpen opened = SoleOpen::kOpened;
  if (fstat(fd, &info) != 0)
    Fail(reason), opened = SoleOpen::kFailed;
  else if (!S_ISREG(info.st_mode))
    opened = SoleOpen::kNotPlainFile;
  else if (fcntl(fd, F_SETFL, 0) != 0)
    Fail(reason), opened = SoleOpen::kFailed;
  else if (TakeWriteLease(fd) == Lease::kInUse)
    opened = SoleOpen::kInUse;
  if (opened != SoleOpen::kOpened) {
    close(fd);
    return opened;
  }
  file->handle = fd;
  return opened;
}

bool CreateNewFile(const std::string& path, HostFile* file, std::string* reason) {
  if (!Usable(path)) return Fail(reason, EINVAL);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) return Fail(reason);
  file->handle = fd;
  if (TakeWriteLease(fd) == Lease::kInUse) {
    *reason = "another program opened it at once";
    return false;
  }
  return true;
}

bool OpenedElsewhere(HostFile file) {
  int fd = Descriptor(file);
  return anyLeaseBroken && (fd < 0 || fd >= kWatchedDescriptors || leaseBroken[fd]);
}

bool StampOf(HostFile file, FileStamp* stamp, std::string* reason) {
  struct stat info;
  if (fstat(Descriptor(file), &info) != 0) return Fail(reason);
  stamp->length = info.st_size;
  stamp->modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return true;
}

bool MayGiveOwnerOf(HostFile file) {
  struct stat info;
  if (fstat(Descriptor(file), &info) != 0) return false;
  return geteuid() == 0 || (info.st_uid == geteuid() && IsMember(info.st_gid));
}

bool CopyOwnerAndMode(HostFile from, HostFile to, std::string* reason) {
  struct stat info;
  if (fstat(Descriptor(from), &info) != 0) return Fail(reason);
  // The mode last: a change of owner clears the set-id bits, and setting
  // the ACL's attribute sets the group bits from its mask.
  if (fchown(Descriptor(to), info.st_uid, info.st_gid) != 0) return Fail(reason);
  if (!CopyExtendedAttributes(Descriptor(from), Descriptor(to), reason)) return false;
  if (fchmod(Descriptor(to), info.st_mode & 07777) != 0) return Fail(reason);
  return true;
}

Renamed RenameFile(HostFile, const std::string& from, const std::string& to,
                   std::string* reason) {
  if (!Usable(from) || !Usable(to)) return Fail(reason, EINVAL), Renamed::kNotRenamed;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return Renamed::kRenamed;
  if (errno != EINVAL && errno != ENOSYS) return Fail(reason), Renamed::kNotRenamed;
  // A file system whose rename cannot refuse to replace: a new link refuses
  // a name that is taken, and the old name goes after it.
  if (link(from.c_str(), to.c_str()) != 0) return Fail(reason), Renamed::kNotRenamed;
  if (unlink(from.c_str()) != 0) return Fail(reason), Renamed::kUnderBothNames;
  return Renamed::kRenamed;
}

bool RenameReplacing(HostFile, HostFile*, const std::string& from, const std::string& to,
                 std::string* reason) {
  if (!Usable(from) || !Usable(to)) return Fail(reason, EINVAL);
  if (rename(from.c_str(), to.c_str()) != 0) return Fail(reason);
  return true;
}

bool SameFile(HostFile a, HostFile b) {
  struct stat first, second;
  return fstat(Descriptor(a), &first) == 0 && fstat(Descriptor(b), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool RemoveFile(HostFile, const std::string& path, std::string* reason) {
  if (!Usable(path)) return Fail(reason, EINVAL);
  if (unlink(path.c_str()) != 0) return Fail(reason);
  return true;
}

bool SyncDirectoryOf(const std::string& path, std::string* reason) {
  size_t slash = path.rfind('/');
  std::string directory =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(reason);
  if (fsync(fd) != 0) {
    int error = errno;
    close(fd);
    return Fail(reason, error);
  }
  if (close(fd) != 0) return Fail(reason);
  return true;
}

int64_t ReadOnceAt(HostFile file, char* buffer, int64_t size, int64_t offset,
                   std::string* reason) {
  for (;;) {
    ssize_t got = pread(Descriptor(file), buffer, size, offset);
    if (got >= 0) return got;
    if (errno != EINTR) return Fail(reason), -1;
  }
}

int64_t WriteOnceAt(HostFile file, const char* buffer, int64_t size, int64_t offset,
                    std::string* reason) {
  for (;;) {
    ssize_t put = pwrite(Descriptor(file), buffer, size, offset);
    if (put > 0) return put;
    if (put == 0) return Fail(reason, EIO), -1;
    if (errno != EINTR) return Fail(reason), -1;
  }
}

void StartWriteBack(HostFile file, int64_t offset, int64_t size) {
  sync_file_range(Descriptor(file), offset, size, SYNC_FILE_RANGE_WRITE);
}

void LookAheadOfReads(CacheTrail& trail, int64_t end) {
  if (!trail.keepFound) return;
  int64_t through = (end + kCacheStretch - 1) / kCacheStretch + kLookAheadStretches;
  for (; trail.lookedAt < through && trail.lookedAt - trail.dealtWith < kTrailStretches;
       ++trail.lookedAt) {
    uint64_t bit = uint64_t{1} << (trail.lookedAt % kTrailStretches);
    if (AnyCached(Descriptor(trail.file), trail.lookedAt))
      trail.foundCached |= bit;
    else
      trail.foundCached &= ~bit;
  }
}

void DropCacheBehind(CacheTrail& trail, int64_t end) {
  int64_t stretches = end / kCacheStretch;
  if (!trail.keepFound) {
    // From the start each time: a folio that was still being read into at
    // the last drop goes now.
    if (stretches > trail.dealtWith)
      posix_fadvise(Descriptor(trail.file), 0, stretches * kCacheStretch, POSIX_FADV_DONTNEED);
    trail.dealtWith = std::max(trail.dealtWith, stretches);
    return;
  }
  for (; trail.dealtWith < stretches && trail.dealtWith < trail.lookedAt; ++trail.dealtWith) {
    if ((trail.foundCached >> (trail.dealtWith % kTrailStretches) & 1) == 0) {
      posix_fadvise(Descriptor(trail.file), trail.dealtWith * kCacheStretch, kCacheStretch,
                    POSIX_FADV_DONTNEED);
    }
  }
}

bool SyncFile(HostFile file, std::string* reason) {
  if (fsync(Descriptor(file)) != 0) return Fail(reason);
  return true;
}

bool CloseFile(HostFile* file, std::string* reason) {
  int fd = Descriptor(*file);
  file->handle = -1;
  if (close(fd) != 0) return Fail(reason);
  return true;
}
