// Linux's files and their names, apart from the calls of the table
// (disk_calls_linux.cc): what a name holds, the opens, alone or not, the
// room for a new file, what tells a file apart and shows its changes, the
// rename that replaces, the close, and the small files read and replaced
// whole.

#include "host/disk.h"

#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "host/disk_linux.h"

namespace {

// An open for reading that keeps the file's access time where the runner
// may (O_NOATIME is for the owner and root).
int OpenKeepingAccessTime(int directory, const std::string& name, int flags) {
  int fd = openat(directory, name.c_str(), flags | O_NOATIME);
  // Only EPERM gets the second try. Any other errno is left as it stands, because OpenAlone tells
  // a link or a file in use from it after this returns.
  if (fd < 0 && errno == EPERM) fd = openat(directory, name.c_str(), flags);
  return fd;
}

}  // namespace

// stat follows links, so a link to a regular file counts here, whereas ExamineEntry judges the
// link itself. A failed stat also gives false.
bool IsRegularFile(const std::string& path) {
  struct stat info;
  return Usable(path) && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ExamineEntry(const HostDirectory& directory, const std::string& path, EntryKind* kind,
                  std::string* reason) {
  struct stat info;
  Entry entry = EntryOf(directory, path);
  if (!Usable(path)) {
    *kind = EntryKind::kNothing;  // no such name can exist
  } else if (fstatat(entry.directory, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // These three errors prove that nothing is under the name, so they are an answer and not a
    // failure. ENOTDIR, for one, comes for "a/b" where "a" is a plain file. After any other error,
    // such as EACCES on a parent, the kind stays unknown and the call fails.
    if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) return Fail(reason);
    *kind = EntryKind::kNothing;
  } else {
    *kind = S_ISREG(info.st_mode) ? EntryKind::kPlainFile : EntryKind::kOther;
  }
  return true;
}

bool OpenFile(const std::string& path, OpenMode mode, HostFile* file, std::string* reason) {
  if (!Usable(path)) return Fail(reason, EINVAL);
  int fd = mode == OpenMode::kReadOnly ? OpenKeepingAccessTime(AT_FDCWD, path, O_RDONLY | O_CLOEXEC)
                                       : open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Fail(reason);
  file->handle = fd;
  return true;
}

// *file is set only for kOpened and kNotHeld, and the caller then owns the descriptor. With any
// other result the descriptor is closed here and *file is left alone. *reason is written for
// kFailed and kNotHeld only.
SoleOpen OpenAlone(const HostDirectory& directory, const std::string& path, Hold hold,
                   HostFile* file, std::string* reason, OpenMode mode) {
  if (!Usable(path)) return Fail(reason, EINVAL), SoleOpen::kFailed;
  // Not blocking: a FIFO put in the file's place must not hang the run, and
  // another program's own lease on the file refuses at once.
  Entry entry = EntryOf(directory, path);
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = -1;
  if (mode == OpenMode::kReadWrite) {
    fd = OpenKeepingAccessTime(entry.directory, entry.name, O_RDWR | kFlags);
    // A file that can't be opened for writing falls through to the read-only open below, so
    // kOpened after kReadWrite doesn't promise a descriptor that can write.
    if (fd < 0 && errno != EACCES && errno != EROFS && errno != ETXTBSY) {
      if (errno == ELOOP) return SoleOpen::kNotPlainFile;
      if (errno == EWOULDBLOCK) return SoleOpen::kInUse;
      return Fail(reason), SoleOpen::kFailed;
    }
  }
  if (fd < 0) fd = OpenKeepingAccessTime(entry.directory, entry.name, O_RDONLY | kFlags);
  if (fd < 0) {
    if (errno == ELOOP) return SoleOpen::kNotPlainFile;
    if (errno == EWOULDBLOCK) return SoleOpen::kInUse;
    return Fail(reason), SoleOpen::kFailed;
  }
  struct stat info;
  SoleOpen opened = SoleOpen::kOpened;
  int flags = fcntl(fd, F_GETFL);
  // Only O_NONBLOCK goes: O_NOATIME stays.
  bool examined = fstat(fd, &info) == 0;
  // The kind is taken from the descriptor and not from the name, so it holds for the very file
  // that was opened, even if the name has changed since.
  bool plain = examined && S_ISREG(info.st_mode);
  if (!examined || (plain && (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))) {
    Fail(reason), opened = SoleOpen::kFailed;
  } else if (!plain) {
    opened = SoleOpen::kNotPlainFile;
  } else {
    Lease lease = TakeWriteLease(fd);
    // Saved at once, before a later call can overwrite it: WhyNoLease needs the errno that the
    // lease attempt left.
    int refused = errno;
    if (lease == Lease::kInUse) opened = SoleOpen::kInUse;
    // Without Hold::kLeased a missing lease is accepted and the result stays kOpened. With it the
    // file is still handed over, but as kNotHeld with the cause in *reason.
    if (lease == Lease::kNone && hold == Hold::kLeased) {
      opened = SoleOpen::kNotHeld;
      *reason = WhyNoLease(fd, refused);
    }
  }
  if (opened != SoleOpen::kOpened && opened != SoleOpen::kNotHeld) {
    close(fd);
    return opened;
  }
  file->handle = fd;
  return opened;
}

// kNone means that neither of the two causes was found, not that a create would succeed: an
// unusable path or another errno gives it too.
CreateRefusal WhyNoCreateIn(const HostDirectory& directory, const std::string& path) {
  if (!Usable(path)) return CreateRefusal::kNone;
  int at = directory.handle < 0 ? AT_FDCWD : static_cast<int>(directory.handle);
  std::string name = directory.handle < 0 ? DirectoryOfPath(path) : ".";
  // Adding a name takes both write and search rights on the directory. AT_EACCESS asks for the
  // effective user, as a real create does; plain access rules go by the real one.
  if (faccessat(at, name.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return CreateRefusal::kNone;
  if (errno == EACCES) return CreateRefusal::kNoRight;
  if (errno == EROFS) return CreateRefusal::kReadOnly;
  return CreateRefusal::kNone;
}

// Counts f_bavail, the blocks open to unprivileged users, so a reserve for root is left out. With
// 1000 such blocks and an f_frsize of 4096 the result is 4,096,000 bytes.
bool FreeSpaceOf(const HostDirectory& directory, const std::string& path, int64_t* bytes,
                 std::string* reason) {
  if (!Usable(path)) return Fail(reason, EINVAL);
  struct statvfs info;
  int got = directory.handle >= 0 ? fstatvfs(static_cast<int>(directory.handle), &info)
                                  : statvfs(DirectoryOfPath(path).c_str(), &info);
  if (got != 0) return Fail(reason);
  *bytes = static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
  return true;
}

// A link under the name is compared as itself, not as its target. False also covers a failed
// lookup, so it doesn't prove that another file has the name.
bool NameHolds(const HostDirectory& directory, const std::string& path, HostFile file) {
  if (!Usable(path)) return false;
  Entry entry = EntryOf(directory, path);
  struct stat named, held;
  return fstatat(entry.directory, entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(Descriptor(file), &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

// An inode number can be used again once its file is deleted; the birth time tells the two files
// apart. It is in nanoseconds, 5 s and 7 ns giving 5,000,000,007, and 0 where the file system
// reports none.
bool IdentityOf(HostFile file, FileIdentity* identity, std::string* reason) {
  struct statx info {};
  if (statx(Descriptor(file), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0)
    return Fail(reason);
  identity->device = makedev(info.stx_dev_major, info.stx_dev_minor);
  identity->inode = info.stx_ino;
  identity->born =
      (info.stx_mask & STATX_BTIME) == 0
          ? 0
          : static_cast<int64_t>(info.stx_btime.tv_sec) * 1'000'000'000 + info.stx_btime.tv_nsec;
  return true;
}

bool StampOf(HostFile file, FileStamp* stamp, std::string* reason) {
  struct stat info;
  if (fstat(Descriptor(file), &info) != 0) return Fail(reason);
  stamp->length = info.st_size;
  stamp->modified =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  stamp->changed = static_cast<int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
  return true;
}

// File times advance in coarse steps, so a change right after the stamp could leave the same
// change time. The stamp must therefore be at least one second old: changed at 100.5 s, it gives
// false at 101.4 s and true at 101.5 s. A clock set back gives false, the cautious answer.
bool LaterChangesShow(const FileStamp& stamp) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return stamp.changed <= int64_t{now.tv_sec - 1} * 1'000'000'000 + now.tv_nsec;
}

bool NameCountOf(HostFile file, int64_t* names, std::string* reason) {
  struct stat info;
  if (fstat(Descriptor(file), &info) != 0) return Fail(reason);
  *names = static_cast<int64_t>(info.st_nlink);
  return true;
}

bool RenameReplacing(const HostDirectory& directory, HostFile, HostFile*, const std::string& from,
                     const std::string& to, std::string* reason) {
  if (!Usable(from) || !Usable(to)) return Fail(reason, EINVAL);
  Entry source = EntryOf(directory, from);
  Entry target = EntryOf(directory, to);
  // The swap is atomic: the target name holds either the old file or the new one. If both names
  // are already links to one file, rename succeeds and leaves both in place.
  if (renameat(source.directory, source.name.c_str(), target.directory, target.name.c_str()) != 0)
    return Fail(reason);
  return true;
}

// Device and inode are enough here, without a birth time, since both files are open and neither
// inode can be reused meanwhile.
bool SameFile(HostFile a, HostFile b) {
  struct stat first, second;
  return fstat(Descriptor(a), &first) == 0 && fstat(Descriptor(b), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool CloseFile(HostFile* file, std::string* reason) {
  int fd = Descriptor(*file);
  // Cleared before the close, and so even when it fails: Linux frees the number anyway, and a
  // second close could hit a file opened since. Unwatch likewise comes while the number still
  // means this file.
  file->handle = -1;
  Unwatch(fd);
  if (close(fd) != 0) return Fail(reason);
  return true;
}

// Reaching `limit` is no error: the rest is dropped and the result is true. With a limit of 5000,
// a first read of 4096 bytes leaves room for 904 more. After a failed read *bytes keeps what came
// before it.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* reason,
                   int64_t limit) {
  if (!Usable(path)) return Fail(reason, EINVAL);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(reason);
  bytes->clear();
  char buffer[4096];
  while (static_cast<int64_t>(bytes->size()) < limit) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      close(fd);
      return Fail(reason, error);
    }
    if (got == 0) break;
    bytes->append(buffer, static_cast<size_t>(
                              std::min<int64_t>(got, limit - static_cast<int64_t>(bytes->size()))));
  }
  close(fd);
  return true;
}

// The bytes go to a temporary file beside the target, which is flushed and then renamed over it.
// Until the rename, a failure leaves the old file untouched and the temporary one is removed.
bool ReplaceWholeFile(const std::string& path, const std::string& bytes, std::string* reason) {
  if (path.empty() || !Usable(path)) return Fail(reason, path.empty() ? ENOENT : EINVAL);
  std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  constexpr mode_t kReadable = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
  int fd = open(temporary.c_str(), kFlags, kReadable);
  // One left by a killed run that had this process's number.
  if (fd < 0 && errno == EEXIST && unlink(temporary.c_str()) == 0)
    fd = open(temporary.c_str(), kFlags, kReadable);
  if (fd < 0) return Fail(reason);
  bool done = fchmod(fd, kReadable) == 0;  // whatever the umask took away
  for (size_t at = 0; done && at < bytes.size();) {
    ssize_t wrote = write(fd, bytes.data() + at, bytes.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    done = wrote > 0;
    // A write of 0 bytes sets no errno, so one is supplied for the reason.
    if (wrote == 0) errno = EIO;
    if (done) at += static_cast<size_t>(wrote);
  }
  // Flushed before the rename, or a crash could leave the name on a file whose bytes never reached
  // the disk.
  done = done && fsync(fd) == 0;
  int error = errno;
  // The first failure is the one reported; an error from close counts only if all went well before
  // it.
  if (close(fd) != 0 && done) done = false, error = errno;
  if (done && rename(temporary.c_str(), path.c_str()) != 0) done = false, error = errno;
  if (!done) {
    unlink(temporary.c_str());
    return Fail(reason, error);
  }
  // The rename itself lasts only once the directory is flushed. A failure from here on returns
  // false although the new content is already under the name.
  int folder = open(DirectoryOfPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool flushed = folder >= 0 && fsync(folder) == 0;
  error = errno;
  if (folder >= 0) close(folder);
  return flushed || Fail(reason, error);
}
