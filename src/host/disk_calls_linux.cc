// Linux's own calls of the disk's table (host/disk_calls.h): the new
// master's create, with no name and then linked, or named at once, the
// check's trial, the owner's copy, the renames, the exchange, the delete,
// the flushes, the cut back and the single write, and the single read.

#include "host/disk_calls.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/disk_linux.h"

namespace {

// The master and the new master hold these; nothing else is given a mode.
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

bool HostCreateNewFile(const HostDirectory& directory, const std::string& path, Hold hold,
                       HostFile* file, std::string* reason) {
  if (!Usable(path)) return Fail(reason, EINVAL);
  Entry entry = EntryOf(directory, path);
  int fd = openat(entry.directory, entry.name.c_str(),
                  O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) return Fail(reason);
  file->handle = fd;
  switch (TakeWriteLease(fd)) {
    case Lease::kHeld: return true;
    case Lease::kInUse: *reason = "another program opened it at once"; return false;
    case Lease::kNone: break;
  }
  if (hold == Hold::kLeasedWhereGranted) return true;
  *reason = "the host grants no lease on it";
  return false;
}

// A file with no name in the directory of `path`, open as the new master
// is (HostCreateNewFile), or -1. The directory as `at` and `name` name it.
int OpenNameless(const HostDirectory& directory, const std::string& path, int* at,
                 std::string* name) {
  *at = directory.handle < 0 ? AT_FDCWD : static_cast<int>(directory.handle);
  *name = directory.handle < 0 ? DirectoryOfPath(path) : ".";
  return openat(*at, name->c_str(), O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, kOwnerOnly);
}

// A file system that makes no file without a name.
bool NoNamelessFile(int error) { return error == EOPNOTSUPP || error == EISDIR; }

Nameless HostCreateNamelessFile(const HostDirectory& directory, const std::string& path, Hold hold,
                                HostFile* file, std::string* reason) {
  if (!Usable(path)) return Fail(reason, EINVAL), Nameless::kFailed;
  int at;
  std::string name;
  int fd = OpenNameless(directory, path, &at, &name);
  if (fd < 0)
    return NoNamelessFile(errno) ? Nameless::kNotOffered : (Fail(reason), Nameless::kFailed);
  Lease lease = TakeWriteLease(fd);
  if (lease == Lease::kHeld || (lease == Lease::kNone && hold == Hold::kLeasedWhereGranted)) {
    file->handle = fd;
    return Nameless::kCreated;
  }
  // No program can have a file without a name open: a refused lease is the
  // host's, and the named file's own create finds out whether it grants one.
  Unwatch(fd);
  close(fd);
  return Nameless::kNotOffered;
}

bool HostLinkNamelessFile(const HostDirectory& directory, HostFile file, const std::string& path,
                          std::string* reason) {
  if (!Usable(path)) return Fail(reason, EINVAL);
  Entry entry = EntryOf(directory, path);
  std::string self = "/proc/self/fd/" + std::to_string(Descriptor(file));
  if (linkat(AT_FDCWD, self.c_str(), entry.directory, entry.name.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return true;
  int error = errno;
  // Without /proc, the descriptor itself (which needs CAP_DAC_READ_SEARCH).
  if (error == ENOENT &&
      linkat(Descriptor(file), "", entry.directory, entry.name.c_str(), AT_EMPTY_PATH) == 0)
    return true;
  return Fail(reason, error);
}

bool HostCreateTrialFile(const HostDirectory& directory, const std::string& path, Hold hold,
                         HostFile* file, std::string* reason) {
  if (!Usable(path)) return Fail(reason, EINVAL);
  int at;
  std::string name;
  int fd = OpenNameless(directory, path, &at, &name);
  if (fd < 0) {
    if (!NoNamelessFile(errno)) return Fail(reason);
    if (faccessat(at, name.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return Fail(reason);
    return true;
  }
  file->handle = fd;
  switch (TakeWriteLease(fd)) {
    case Lease::kHeld: return true;
    case Lease::kInUse: *reason = "another program opened it at once"; break;
    case Lease::kNone:
      if (hold == Hold::kLeasedWhereGranted) return true;
      *reason = "the host grants no lease on it";
      break;
  }
  std::string closing;
  CloseFile(file, &closing);
  return false;
}

bool HostCopyOwnerAndMode(HostFile from, HostFile to, std::string* reason) {
  struct stat info;
  if (fstat(Descriptor(from), &info) != 0) return Fail(reason);
  // The mode last: a change of owner clears the set-id bits, and setting
  // the ACL's attribute sets the group bits from its mask.
  if (fchown(Descriptor(to), info.st_uid, info.st_gid) != 0) return Fail(reason);
  if (!CopyExtendedAttributes(Descriptor(from), Descriptor(to), reason)) return false;
  if (!CopyInodeFlags(Descriptor(from), Descriptor(to), reason)) return false;
  if (fchmod(Descriptor(to), info.st_mode & 07777) != 0) return Fail(reason);
  return true;
}

Renamed HostRenameFile(const HostDirectory& directory, HostFile, const std::string& from,
                       const std::string& to, std::string* reason) {
  if (!Usable(from) || !Usable(to)) return Fail(reason, EINVAL), Renamed::kNotRenamed;
  Entry source = EntryOf(directory, from);
  Entry target = EntryOf(directory, to);
  if (renameat2(source.directory, source.name.c_str(), target.directory, target.name.c_str(),
                RENAME_NOREPLACE) == 0)
    return Renamed::kRenamed;
  if (errno != EINVAL && errno != ENOSYS) return Fail(reason), Renamed::kNotRenamed;
  // A file system whose rename cannot refuse to replace: a new link refuses
  // a name that is taken, and the old name goes after it.
  if (linkat(source.directory, source.name.c_str(), target.directory, target.name.c_str(), 0) != 0)
    return Fail(reason), Renamed::kNotRenamed;
  if (unlinkat(source.directory, source.name.c_str(), 0) != 0)
    return Fail(reason), Renamed::kUnderBothNames;
  return Renamed::kRenamed;
}

InPlace HostPutInPlaceOf(const HostDirectory& directory, HostFile, const std::string& from,
                         HostFile*, const std::string& to, std::string* reason) {
  if (!Usable(from) || !Usable(to)) return Fail(reason, EINVAL), InPlace::kUnchanged;
  Entry source = EntryOf(directory, from);
  Entry target = EntryOf(directory, to);
  if (renameat2(source.directory, source.name.c_str(), target.directory, target.name.c_str(),
                RENAME_EXCHANGE) != 0)
    return Fail(reason),
           errno == EINVAL || errno == ENOSYS ? InPlace::kNotOffered : InPlace::kUnchanged;
  return InPlace::kExchanged;
}

bool HostRemoveFile(const HostDirectory& directory, HostFile, const std::string& path,
                    std::string* reason) {
  if (!Usable(path)) return Fail(reason, EINVAL);
  Entry entry = EntryOf(directory, path);
  if (unlinkat(entry.directory, entry.name.c_str(), 0) != 0) return Fail(reason);
  return true;
}

bool HostSyncDirectoryOf(const HostDirectory& directory, const std::string& path,
                         std::string* reason) {
  if (directory.handle >= 0) {
    if (fsync(static_cast<int>(directory.handle)) != 0) return Fail(reason);
    return true;
  }
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(reason);
  if (fsync(fd) != 0) {
    int error = errno;
    close(fd);
    return Fail(reason, error);
  }
  if (close(fd) != 0) return Fail(reason);
  return true;
}

// Linux puts a pwrite on a descriptor open for writing at the end (the
// new master's, O_APPEND) at the end too, whatever its offset, and leaves
// no trace of where: a write there moves the descriptor's own position
// past the bytes it wrote, wherever they landed, and no other program's
// append moves it.
int64_t HostWriteOnceAt(HostFile file, const char* buffer, int64_t size, int64_t offset,
                        int64_t* landedAt, std::string* reason) {
  int fd = Descriptor(file);
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1) return Fail(reason), -1;
  bool atEnd = (flags & O_APPEND) != 0;
  for (;;) {
    ssize_t put = atEnd ? write(fd, buffer, size) : pwrite(fd, buffer, size, offset);
    if (put == 0) return Fail(reason, EIO), -1;
    if (put < 0 && errno != EINTR) return Fail(reason), -1;
    if (put < 0) continue;
    *landedAt = offset;
    if (atEnd) {
      off_t end = lseek(fd, 0, SEEK_CUR);
      if (end < 0) return Fail(reason), -1;
      *landedAt = end - put;
    }
    return put;
  }
}

bool HostSyncFile(HostFile file, std::string* reason) {
  if (fsync(Descriptor(file)) != 0) return Fail(reason);
  return true;
}

bool HostCutFileBack(HostFile file, int64_t length, std::string* reason) {
  while (ftruncate(Descriptor(file), length) != 0)
    if (errno != EINTR) return Fail(reason);
  return true;
}

}  // namespace

int64_t ReadOnceAt(HostFile file, char* buffer, int64_t size, int64_t offset, std::string* reason) {
  for (;;) {
    ssize_t got = pread(Descriptor(file), buffer, size, offset);
    if (got >= 0) return got;
    if (errno != EINTR) return Fail(reason), -1;
  }
}

DiskCalls diskCalls = {SWAPWELL_DISK_CALLS(SWAPWELL_HOST_DISK_CALL)};
