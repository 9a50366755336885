// A test tool, never linked into the program: preloaded into a run
// (LD_PRELOAD), it numbers the file operations on the run's data files and
// configuration and makes one of them fail. Told by its own environment:
//   SWAPWELL_FAULT_DIR    only paths under this directory are watched, and
//                         the descriptors opened on them (never stdout)
//   SWAPWELL_FAULT_AT     the number (from 1) of the operation that fails;
//                         unset or 0: none does
//   SWAPWELL_FAULT_ERRNO  the error number it fails with (default EIO)
//   SWAPWELL_FAULT_LOG    a file that gets one line per watched operation:
//                         "<number> <kind> <path under the directory>"
//   SWAPWELL_FAULT_NO_REPLACE  when set, renameat2 refuses RENAME_NOREPLACE
//                         (EINVAL), as a file system without that flag does
//   SWAPWELL_FAULT_NO_EXCHANGE  when set, renameat2 refuses RENAME_EXCHANGE
//                         (EINVAL) the same way
//   SWAPWELL_FAULT_NO_TMPFILE  when set, an open with O_TMPFILE is refused
//                         (EOPNOTSUPP), as a file system without it does
//   SWAPWELL_FAULT_TRACE  a file that gets each watched operation that
//                         changes what a power cut can keep, once it has
//                         succeeded, with the bytes written (the trace below)
//   SWAPWELL_FAULT_ROOM   a number of bytes that statvfs and fstatvfs of
//                         the watched directory report free at least, so
//                         that a run passes its look at the room and then
//                         fills the disk (not an operation: not numbered)
//   SWAPWELL_FAULT_SHARED a file of eight bytes (zeros at first) that several
//                         processes watching the same directory share: the
//                         count of their operations is kept there, so that
//                         each is numbered once across all of them, and each
//                         numbered operation is done, logged and traced under
//                         the file's lock (an open only numbered and traced
//                         under it: it may wait on another's lease), so that
//                         the log and the trace hold them in the order made
//   SWAPWELL_FAULT_BESIDE when set, each line of the trace ends in a field
//                         "beside": the process is another program beside the
//                         one under test (an application appending records)
// Kinds: open, create (an open with O_CREAT), lock (flock), read, write,
// resize (ftruncate, fallocate), rename, link, fsync, chown, chmod, xattr
// (set or remove), close, delete. A failed operation does nothing at all
// before it fails. A descriptor goes by the name its file has now: a
// rename, or a link and the old name's delete, moves it; one made by dup,
// dup2 or dup3 goes by its original's (fcntl's F_DUPFD is not followed). Relative paths
// are taken from the current directory, and a name given from a directory
// descriptor from that directory's name (a descriptor of a directory under
// the watched one is watched like a file's).
//
// The trace: one line per change, its fields apart by tabs, the number of
// the operation first; a path is under the directory, "" for itself, with no
// trailing slash; a file is its inode number; a mode is in octal, with the
// file's type bits.
//   N create INODE PATH UID GID MODE   a new file, its name, owner and mode
//   N write INODE OFFSET LENGTH, and the LENGTH bytes written after the line
//   N resize INODE LENGTH    (an open with O_TRUNC too)
//   N tmpfile INODE DIR UID GID MODE   a new file without a name (O_TMPFILE)
//   N rename FROM TO         N link FROM TO         N delete PATH
//   N exchange PATH PATH     two names swapping their files (RENAME_EXCHANGE)
//   N linkfile INODE TO      a name given to an open file (linkat of a
//                            descriptor: AT_EMPTY_PATH or /proc/self/fd/N)
//   N owner INODE UID GID MODE     the file's owner changed (its mode after)
//   N mode INODE MODE              its mode changed
//   N setxattr INODE MODE NAME LENGTH, and the LENGTH bytes of the value
//   N removexattr INODE MODE NAME  (an attribute that was not there too)
//   N fsync INODE            a file's data, size and metadata flushed
//   N dirsync PATH           a directory's names flushed
//   N unsupported WHAT       a change the trace cannot describe
// An attribute's change gives the mode after it, which an ACL's may move.
// The inode flags (FS_IOC_SETFLAGS) are not traced; sync_file_range makes
// nothing durable and is not traced either.

#define _GNU_SOURCE
// The C library's fortified inline versions of read, pread and the like
// (a distribution's -D_FORTIFY_SOURCE) would stand where this file defines
// those calls itself.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

enum { kWatchedDescriptors = 256 };

static char watchedDir[PATH_MAX];
static size_t watchedDirLength;
static long failAt;
static int failErrno = EIO;
static int logFd = -1;
static int refuseNoReplace;
static int refuseExchange;
static int refuseTmpfile;
static int traceFd = -1;
static long operations;
static unsigned long long claimedRoom;
// SWAPWELL_FAULT_SHARED: the lock's descriptor and the count it keeps.
static int sharedFd = -1;
static long* sharedCount;
static int beside;
// The path (under the directory) of each watched descriptor's file.
static char* descriptorPath[kWatchedDescriptors];
// The last link made: when its old name is deleted, the file is renamed.
static char linkedFrom[PATH_MAX], linkedTo[PATH_MAX];

// The next definition of `name` (libc's) into *function.
static void Real(const char* name, void* function, size_t size) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == NULL || size != sizeof found) abort();
  memcpy(function, &found, size);
}

#define REAL(name)                      \
  static __typeof__(name)* real_##name; \
  if (real_##name == NULL) Real(#name, &real_##name, sizeof real_##name)

__attribute__((constructor)) static void Start(void) {
  const char* dir = getenv("SWAPWELL_FAULT_DIR");
  if (dir != NULL && realpath(dir, watchedDir) != NULL) watchedDirLength = strlen(watchedDir);
  const char* at = getenv("SWAPWELL_FAULT_AT");
  if (at != NULL) failAt = strtol(at, NULL, 10);
  const char* error = getenv("SWAPWELL_FAULT_ERRNO");
  if (error != NULL) failErrno = (int)strtol(error, NULL, 10);
  refuseNoReplace = getenv("SWAPWELL_FAULT_NO_REPLACE") != NULL;
  const char* room = getenv("SWAPWELL_FAULT_ROOM");
  if (room != NULL) claimedRoom = strtoull(room, NULL, 10);
  refuseExchange = getenv("SWAPWELL_FAULT_NO_EXCHANGE") != NULL;
  refuseTmpfile = getenv("SWAPWELL_FAULT_NO_TMPFILE") != NULL;
  REAL(open);
  const char* log = getenv("SWAPWELL_FAULT_LOG");
  if (log != NULL) logFd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const char* trace = getenv("SWAPWELL_FAULT_TRACE");
  if (trace != NULL) traceFd = real_open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  beside = getenv("SWAPWELL_FAULT_BESIDE") != NULL;
  const char* shared = getenv("SWAPWELL_FAULT_SHARED");
  if (shared != NULL) {
    sharedFd = real_open(shared, O_RDWR | O_CLOEXEC);
    if (sharedFd < 0) abort();
    void* count = mmap(NULL, sizeof *sharedCount, PROT_READ | PROT_WRITE, MAP_SHARED, sharedFd, 0);
    if (count == MAP_FAILED) abort();
    sharedCount = count;
  }
}

// The lock of SWAPWELL_FAULT_SHARED, around each numbered operation; an
// errno set by the operation outlives the unlock.
static void Lock(void) {
  REAL(flock);
  if (sharedFd >= 0 && real_flock(sharedFd, LOCK_EX) != 0) abort();
}

static void Unlock(void) {
  REAL(flock);
  int saved = errno;
  if (sharedFd >= 0) real_flock(sharedFd, LOCK_UN);
  errno = saved;
}

// The path under the watched directory ("" for the directory itself), or
// NULL when `path` is elsewhere.
static const char* Watched(const char* path, char* full) {
  if (watchedDirLength == 0 || path == NULL) return NULL;
  int length;
  if (path[0] == '/') {
    length = snprintf(full, PATH_MAX, "%s", path);
  } else {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == NULL) return NULL;
    length = snprintf(full, PATH_MAX, "%s/%s", cwd, path);
  }
  if (length < 0 || length >= PATH_MAX) return NULL;
  if (strncmp(full, watchedDir, watchedDirLength) != 0) return NULL;
  if (full[watchedDirLength] == '\0') return "";
  if (full[watchedDirLength] != '/') return NULL;
  return full + watchedDirLength + 1;
}

static const char* WatchedDescriptor(int fd) {
  return fd >= 0 && fd < kWatchedDescriptors ? descriptorPath[fd] : NULL;
}

// Numbers one watched operation; true when it is the one that fails.
static int Fails(const char* kind, const char* path) {
  operations =
      sharedCount != NULL ? __atomic_add_fetch(sharedCount, 1, __ATOMIC_SEQ_CST) : operations + 1;
  if (logFd >= 0) {
    char line[PATH_MAX + 64];
    int length = snprintf(line, sizeof line, "%ld %s %s\n", operations, kind, path);
    REAL(write);
    if (length > 0) (void)!real_write(logFd, line, (size_t)length);
  }
  if (operations != failAt) return 0;
  errno = failErrno;
  return 1;
}

static void Watch(int fd, const char* path) {
  if (fd < 0 || fd >= kWatchedDescriptors) return;
  free(descriptorPath[fd]);
  descriptorPath[fd] = strdup(path);
}

// --- The trace of what a power cut can keep (SWAPWELL_FAULT_TRACE).

static void TraceBytes(const void* bytes, size_t size) {
  REAL(write);
  for (const char* at = bytes; size > 0;) {
    ssize_t put = real_write(traceFd, at, size);
    if (put <= 0) abort();  // a trace with a hole in it would prove nothing
    at += put;
    size -= (size_t)put;
  }
}

// One line of the trace for the operation just numbered: its number, then
// `fields`, which the caller separates by tabs.
__attribute__((format(printf, 1, 2))) static void Trace(const char* fields, ...) {
  char line[2 * PATH_MAX + 96];
  int length = snprintf(line, sizeof line, "%ld\t", operations);
  va_list arguments;
  va_start(arguments, fields);
  length += vsnprintf(line + length, sizeof line - (size_t)length - 1, fields, arguments);
  va_end(arguments);
  if (length < 0 || (size_t)length >= sizeof line - 8) abort();
  if (beside) length += snprintf(line + length, sizeof line - (size_t)length, "\tbeside");
  line[length++] = '\n';
  TraceBytes(line, (size_t)length);
}

// A path as the trace gives it: without trailing slashes.
static const char* TracedPath(const char* path, char* copy) {
  snprintf(copy, PATH_MAX, "%s", path);
  for (size_t length = strlen(copy); length > 0 && copy[length - 1] == '/';) copy[--length] = '\0';
  return copy;
}

static int Tracing(const char* watched) { return traceFd >= 0 && watched != NULL; }

static unsigned long InodeOf(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 ? (unsigned long)info.st_ino : 0;
}

// A write of `put` bytes that succeeded on `fd`; `offset` is where it began,
// or -1 when the descriptor's position says (it has moved past the bytes,
// wherever O_APPEND put them). Linux puts a pwrite on an O_APPEND
// descriptor at the end too, whatever its offset.
static void TraceWrite(int fd, off_t offset, const struct iovec* pieces, int count, ssize_t put) {
  if (put == 0) return;  // changes nothing, not even the length
  struct stat info;
  if (fstat(fd, &info) != 0) abort();
  if (offset < 0)
    offset = lseek(fd, 0, SEEK_CUR) - put;
  else if (fcntl(fd, F_GETFL) & O_APPEND)
    offset = info.st_size - put;
  Trace("write\t%lu\t%lld\t%lld", (unsigned long)info.st_ino, (long long)offset, (long long)put);
  for (int i = 0; i < count && put > 0; ++i) {
    size_t size = pieces[i].iov_len < (size_t)put ? pieces[i].iov_len : (size_t)put;
    TraceBytes(pieces[i].iov_base, size);
    put -= (ssize_t)size;
  }
}

static void TraceResize(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) abort();
  Trace("resize\t%lu\t%lld", (unsigned long)info.st_ino, (long long)info.st_size);
}

// --- Opens.

// The watched name of `path`, given from `dir`, or NULL.
static const char* WatchedAt(int dir, const char* path, char* full) {
  if (dir == AT_FDCWD || path[0] == '/') return Watched(path, full);
  const char* directory = WatchedDescriptor(dir);
  if (directory == NULL) return NULL;
  size_t length = strlen(directory);
  while (length > 0 && directory[length - 1] == '/') --length;
  int made = length == 0 ? snprintf(full, PATH_MAX, "%s", path)
                         : snprintf(full, PATH_MAX, "%.*s/%s", (int)length, directory, path);
  return made < 0 || made >= PATH_MAX ? NULL : full;
}

static int OpenWatched(int dirfd, const char* path, int flags, mode_t mode) {
  REAL(openat);
  char full[PATH_MAX];
  const char* watched = WatchedAt(dirfd, path, full);
  if (watched == NULL) return real_openat(dirfd, path, flags, mode);
  Lock();
  int fails = Fails(flags & O_CREAT ? "create" : "open", watched);
  Unlock();
  if (fails) return -1;
  if (refuseTmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  struct stat before;
  int existed = Tracing(watched) && fstatat(dirfd, path, &before, 0) == 0;
  // Not under the lock: the open may wait on another process's lease.
  int fd = real_openat(dirfd, path, flags, mode);
  Watch(fd, watched);
  if (fd >= 0 && Tracing(watched)) {
    Lock();
    char traced[PATH_MAX];
    struct stat made;
    if (fstat(fd, &made) != 0) abort();
    if ((flags & O_TMPFILE) == O_TMPFILE || ((flags & O_CREAT) && !existed))
      Trace("%s\t%lu\t%s\t%u\t%u\t%o", (flags & O_TMPFILE) == O_TMPFILE ? "tmpfile" : "create",
            (unsigned long)made.st_ino, TracedPath(watched, traced), (unsigned)made.st_uid,
            (unsigned)made.st_gid, (unsigned)made.st_mode);
    else if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY)
      TraceResize(fd);
    Unlock();
  }
  return fd;
}

static mode_t ModeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

// Every open call comes here; its mode is read only when the flags say
// that one was given.
#define OPEN_WATCHED(dirfd)               \
  va_list arguments;                      \
  va_start(arguments, flags);             \
  mode_t mode = ModeOf(flags, arguments); \
  va_end(arguments);                      \
  return OpenWatched(dirfd, path, flags, mode)

int open(const char* path, int flags, ...) { OPEN_WATCHED(AT_FDCWD); }
int open64(const char* path, int flags, ...) { OPEN_WATCHED(AT_FDCWD); }
int openat(int dirfd, const char* path, int flags, ...) { OPEN_WATCHED(dirfd); }
int openat64(int dirfd, const char* path, int flags, ...) { OPEN_WATCHED(dirfd); }

int creat(const char* path, mode_t mode) {
  return OpenWatched(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode) {
  return OpenWatched(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

// --- Calls on a descriptor.

// A call on a descriptor: numbered when the descriptor is watched, and
// failed when it is the one; otherwise libc's `name` with `arguments`.
#define ON_DESCRIPTOR(name, kind, fd, arguments) \
  ON_DESCRIPTOR_TRACED(__typeof__(real_##name arguments), name, kind, fd, arguments, (void)0)

// The same for a call that a power cut cares about: `traced` runs once it
// has succeeded, with `result` set.
#define ON_DESCRIPTOR_TRACED(type, name, kind, fd, arguments, traced) \
  REAL(name);                                                         \
  const char* watched = WatchedDescriptor(fd);                        \
  if (watched == NULL) return real_##name arguments;                  \
  Lock();                                                             \
  if (Fails(kind, watched)) {                                         \
    Unlock();                                                         \
    return -1;                                                        \
  }                                                                   \
  type result = real_##name arguments;                                \
  if (result >= 0 && Tracing(watched)) traced;                        \
  Unlock();                                                           \
  return result

ssize_t read(int fd, void* buffer, size_t size) {
  ON_DESCRIPTOR(read, "read", fd, (fd, buffer, size));
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  ON_DESCRIPTOR(pread, "read", fd, (fd, buffer, size, offset));
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
  ON_DESCRIPTOR(pread64, "read", fd, (fd, buffer, size, offset));
}

// One buffer as the pieces TraceWrite takes.
#define ONE_PIECE(buffer, size) (&(struct iovec){(void*)(buffer), (size)}), 1

ssize_t write(int fd, const void* buffer, size_t size) {
  ON_DESCRIPTOR_TRACED(ssize_t, write, "write", fd, (fd, buffer, size),
                       TraceWrite(fd, -1, ONE_PIECE(buffer, size), result));
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  ON_DESCRIPTOR_TRACED(ssize_t, pwrite, "write", fd, (fd, buffer, size, offset),
                       TraceWrite(fd, offset, ONE_PIECE(buffer, size), result));
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
  ON_DESCRIPTOR_TRACED(ssize_t, pwrite64, "write", fd, (fd, buffer, size, offset),
                       TraceWrite(fd, offset, ONE_PIECE(buffer, size), result));
}

int flock(int fd, int operation) { ON_DESCRIPTOR(flock, "lock", fd, (fd, operation)); }

ssize_t writev(int fd, const struct iovec* pieces, int count) {
  ON_DESCRIPTOR_TRACED(ssize_t, writev, "write", fd, (fd, pieces, count),
                       TraceWrite(fd, -1, pieces, count, result));
}

ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset) {
  ON_DESCRIPTOR_TRACED(ssize_t, pwritev, "write", fd, (fd, pieces, count, offset),
                       TraceWrite(fd, offset, pieces, count, result));
}

ssize_t pwritev64(int fd, const struct iovec* pieces, int count, off64_t offset) {
  ON_DESCRIPTOR_TRACED(ssize_t, pwritev64, "write", fd, (fd, pieces, count, offset),
                       TraceWrite(fd, offset, pieces, count, result));
}

int ftruncate(int fd, off_t length) {
  ON_DESCRIPTOR_TRACED(int, ftruncate, "resize", fd, (fd, length), TraceResize(fd));
}

int ftruncate64(int fd, off64_t length) {
  ON_DESCRIPTOR_TRACED(int, ftruncate64, "resize", fd, (fd, length), TraceResize(fd));
}

// Only a plain allocation, which may lengthen the file with zeros, is
// described; the other modes change bytes the trace would not show.
static void TraceAllocation(int fd, int mode) {
  if (mode == 0 || mode == FALLOC_FL_KEEP_SIZE)
    TraceResize(fd);
  else
    Trace("unsupported\tfallocate mode %d", mode);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  ON_DESCRIPTOR_TRACED(int, fallocate, "resize", fd, (fd, mode, offset, length),
                       TraceAllocation(fd, mode));
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
  ON_DESCRIPTOR_TRACED(int, fallocate64, "resize", fd, (fd, mode, offset, length),
                       TraceAllocation(fd, mode));
}

// posix_fallocate returns the error instead of setting errno, 0 on success.
int posix_fallocate(int fd, off_t offset, off_t length) {
  REAL(posix_fallocate);
  const char* watched = WatchedDescriptor(fd);
  if (watched == NULL) return real_posix_fallocate(fd, offset, length);
  Lock();
  if (Fails("resize", watched)) {
    Unlock();
    return errno;
  }
  int result = real_posix_fallocate(fd, offset, length);
  if (result == 0 && Tracing(watched)) TraceResize(fd);
  Unlock();
  return result;
}

// What a flush makes durable: a file's data, or a directory's names.
static void TraceFlush(int fd, const char* watched) {
  struct stat info;
  if (fstat(fd, &info) != 0) abort();
  char traced[PATH_MAX];
  if (S_ISDIR(info.st_mode))
    Trace("dirsync\t%s", TracedPath(watched, traced));
  else
    Trace("fsync\t%lu", (unsigned long)info.st_ino);
}

int fsync(int fd) { ON_DESCRIPTOR_TRACED(int, fsync, "fsync", fd, (fd), TraceFlush(fd, watched)); }

int fdatasync(int fd) {
  ON_DESCRIPTOR_TRACED(int, fdatasync, "fsync", fd, (fd), TraceFlush(fd, watched));
}

// Metadata: each change with the mode it leaves (a change of owner may
// clear the set-id bits, an ACL's attribute move the group's).
static struct stat StatOf(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) abort();
  return info;
}

static void TraceOwner(int fd) {
  struct stat info = StatOf(fd);
  Trace("owner\t%lu\t%u\t%u\t%o", (unsigned long)info.st_ino, (unsigned)info.st_uid,
        (unsigned)info.st_gid, (unsigned)info.st_mode);
}

static void TraceMode(int fd) {
  struct stat info = StatOf(fd);
  Trace("mode\t%lu\t%o", (unsigned long)info.st_ino, (unsigned)info.st_mode);
}

static void TraceAttribute(int fd, const char* name, const void* value, size_t size) {
  struct stat info = StatOf(fd);
  Trace("setxattr\t%lu\t%o\t%s\t%zu", (unsigned long)info.st_ino, (unsigned)info.st_mode, name,
        size);
  TraceBytes(value, size);
}

int fchown(int fd, uid_t owner, gid_t group) {
  ON_DESCRIPTOR_TRACED(int, fchown, "chown", fd, (fd, owner, group), TraceOwner(fd));
}

int fchmod(int fd, mode_t mode) {
  ON_DESCRIPTOR_TRACED(int, fchmod, "chmod", fd, (fd, mode), TraceMode(fd));
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  ON_DESCRIPTOR_TRACED(int, fsetxattr, "xattr", fd, (fd, name, value, size, flags),
                       TraceAttribute(fd, name, value, size));
}

// Removing an attribute that is not there fails (ENODATA) and changes
// nothing: not traced.
int fremovexattr(int fd, const char* name) {
  ON_DESCRIPTOR_TRACED(int, fremovexattr, "xattr", fd, (fd, name),
                       Trace("removexattr\t%lu\t%o\t%s", (unsigned long)StatOf(fd).st_ino,
                             (unsigned)StatOf(fd).st_mode, name));
}

// --- Descriptors duplicated: not numbered, the copy watched as the original
// (and no longer as what it was before, which dup2 and dup3 close).

static void Copied(int copy, const char* watched) {
  if (copy < 0 || copy >= kWatchedDescriptors) return;
  if (watched != NULL) {
    Watch(copy, watched);
  } else {
    free(descriptorPath[copy]);
    descriptorPath[copy] = NULL;
  }
}

int dup(int fd) {
  REAL(dup);
  const char* watched = WatchedDescriptor(fd);
  int copy = real_dup(fd);
  if (copy >= 0) Copied(copy, watched);
  return copy;
}

int dup2(int fd, int copy) {
  REAL(dup2);
  const char* watched = WatchedDescriptor(fd);
  int made = real_dup2(fd, copy);
  if (made >= 0 && made != fd) Copied(made, watched);
  return made;
}

int dup3(int fd, int copy, int flags) {
  REAL(dup3);
  const char* watched = WatchedDescriptor(fd);
  int made = real_dup3(fd, copy, flags);
  if (made >= 0) Copied(made, watched);
  return made;
}

int close(int fd) {
  REAL(close);
  const char* watched = WatchedDescriptor(fd);
  if (watched != NULL) {
    Lock();
    int fails = Fails("close", watched);
    Unlock();
    free(descriptorPath[fd]);
    descriptorPath[fd] = NULL;
    // The descriptor stays open, which a process that is about to stop can
    // afford: what matters is what the caller does with the failure.
    if (fails) return -1;
  }
  return real_close(fd);
}

// --- Names.

// The file named `from` is named `to` now: so are its descriptors.
static void Rename(const char* from, const char* to) {
  for (int fd = 0; fd < kWatchedDescriptors; ++fd) {
    if (descriptorPath[fd] != NULL && strcmp(descriptorPath[fd], from) == 0) Watch(fd, to);
  }
}

// The two files named `one` and `other` have swapped names: so have their
// descriptors.
static void Exchange(const char* one, const char* other) {
  char first[PATH_MAX], second[PATH_MAX];
  snprintf(first, sizeof first, "%s", one);
  snprintf(second, sizeof second, "%s", other);
  int isFirst[kWatchedDescriptors];
  for (int fd = 0; fd < kWatchedDescriptors; ++fd)
    isFirst[fd] = descriptorPath[fd] != NULL && strcmp(descriptorPath[fd], first) == 0;
  Rename(second, first);
  for (int fd = 0; fd < kWatchedDescriptors; ++fd)
    if (isFirst[fd]) Watch(fd, second);
}

// The two names of a rename or a link, each under the directory or NULL.
struct NamePair {
  char fullFrom[PATH_MAX], fullTo[PATH_MAX];
  const char *from, *to;
};

// Numbers the operation when either name is watched; true when it fails.
static int PairFails(const char* kind, struct NamePair* names, int fromDir, const char* from,
                     int toDir, const char* to) {
  names->from = WatchedAt(fromDir, from, names->fullFrom);
  names->to = WatchedAt(toDir, to, names->fullTo);
  const char* watched = names->from != NULL ? names->from : names->to;
  return watched != NULL && Fails(kind, watched);
}

// A rename or a link that succeeded, as the trace gives it.
static void TracePair(const char* kind, const struct NamePair* names, unsigned int flags) {
  if (traceFd < 0 || (names->from == NULL && names->to == NULL)) return;
  char from[PATH_MAX], to[PATH_MAX];
  if (names->from != NULL && names->to != NULL && flags == RENAME_EXCHANGE) {
    Trace("exchange\t%s\t%s", TracedPath(names->from, from), TracedPath(names->to, to));
  } else if (names->from == NULL || names->to == NULL || (flags & ~RENAME_NOREPLACE) != 0) {
    Trace("unsupported\t%s %s %s, flags %u", kind, names->from ? names->from : "(outside)",
          names->to ? names->to : "(outside)", flags);
  } else {
    Trace("%s\t%s\t%s", kind, TracedPath(names->from, from), TracedPath(names->to, to));
  }
}

static int RenameWatched(struct NamePair* names, int fromDir, const char* from, int toDir,
                         const char* to, unsigned int flags) {
  REAL(renameat2);
  if (PairFails("rename", names, fromDir, from, toDir, to)) return -1;
  if ((names->from != NULL || names->to != NULL) &&
      ((refuseNoReplace && (flags & RENAME_NOREPLACE)) ||
       (refuseExchange && (flags & RENAME_EXCHANGE)))) {
    errno = EINVAL;
    return -1;
  }
  int result = real_renameat2(fromDir, from, toDir, to, flags);
  if (result == 0) TracePair("rename", names, flags);
  if (result == 0 && names->from != NULL && names->to != NULL) {
    if (flags & RENAME_EXCHANGE)
      Exchange(names->from, names->to);
    else
      Rename(names->from, names->to);
  }
  return result;
}

static int RenameAt(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  struct NamePair names;
  Lock();
  int result = RenameWatched(&names, fromDir, from, toDir, to, flags);
  Unlock();
  return result;
}

int rename(const char* from, const char* to) { return RenameAt(AT_FDCWD, from, AT_FDCWD, to, 0); }

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  return RenameAt(fromDir, from, toDir, to, 0);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  return RenameAt(fromDir, from, toDir, to, flags);
}

// The descriptor a link names its file by (AT_EMPTY_PATH, or a path
// /proc/self/fd/N followed), or -1 when it names a path.
static int LinkedDescriptor(int fromDir, const char* from, int flags) {
  if ((flags & AT_EMPTY_PATH) && from[0] == '\0') return fromDir;
  const char prefix[] = "/proc/self/fd/";
  if (!(flags & AT_SYMLINK_FOLLOW) || strncmp(from, prefix, sizeof prefix - 1) != 0) return -1;
  char* end;
  long fd = strtol(from + sizeof prefix - 1, &end, 10);
  return *end == '\0' && fd >= 0 && fd < INT_MAX ? (int)fd : -1;
}

// A link that gives an open file (one made by O_TMPFILE, say) a name.
static int LinkDescriptor(int fd, int fromDir, const char* from, int toDir, const char* to,
                          int flags) {
  REAL(linkat);
  char fullTo[PATH_MAX];
  const char* watchedFile = WatchedDescriptor(fd);
  const char* watchedTo = WatchedAt(toDir, to, fullTo);
  const char* watched = watchedTo != NULL ? watchedTo : watchedFile;
  if (watched != NULL && Fails("link", watched)) return -1;
  int result = real_linkat(fromDir, from, toDir, to, flags);
  if (result == 0 && traceFd >= 0 && (watchedFile != NULL || watchedTo != NULL)) {
    char traced[PATH_MAX];
    if (watchedFile == NULL || watchedTo == NULL)
      Trace("unsupported\tlink of a descriptor %s to %s", watchedFile ? watchedFile : "(outside)",
            watchedTo ? watchedTo : "(outside)");
    else
      Trace("linkfile\t%lu\t%s", InodeOf(fd), TracedPath(watchedTo, traced));
  }
  if (result == 0 && watchedFile != NULL && watchedTo != NULL) Watch(fd, watchedTo);
  return result;
}

static int LinkWatched(int fromDir, const char* from, int toDir, const char* to, int flags) {
  REAL(linkat);
  int fd = LinkedDescriptor(fromDir, from, flags);
  if (fd >= 0) return LinkDescriptor(fd, fromDir, from, toDir, to, flags);
  struct NamePair names;
  if (PairFails("link", &names, fromDir, from, toDir, to)) return -1;
  int result = real_linkat(fromDir, from, toDir, to, flags);
  // AT_SYMLINK_FOLLOW changes which file, not what the trace says of it.
  if (result == 0) TracePair("link", &names, 0);
  if (result == 0 && names.from != NULL && names.to != NULL) {
    snprintf(linkedFrom, sizeof linkedFrom, "%s", names.from);
    snprintf(linkedTo, sizeof linkedTo, "%s", names.to);
  }
  return result;
}

static int LinkAt(int fromDir, const char* from, int toDir, const char* to, int flags) {
  Lock();
  int result = LinkWatched(fromDir, from, toDir, to, flags);
  Unlock();
  return result;
}

int link(const char* from, const char* to) { return LinkAt(AT_FDCWD, from, AT_FDCWD, to, 0); }

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  return LinkAt(fromDir, from, toDir, to, flags);
}

static int UnlinkWatched(int dir, const char* path, int flags) {
  REAL(unlinkat);
  char full[PATH_MAX];
  const char* watched = WatchedAt(dir, path, full);
  if (watched != NULL && Fails("delete", watched)) return -1;
  int result = real_unlinkat(dir, path, flags);
  if (result == 0 && Tracing(watched)) {
    char traced[PATH_MAX];
    if (flags & AT_REMOVEDIR)
      Trace("unsupported\trmdir %s", watched);
    else
      Trace("delete\t%s", TracedPath(watched, traced));
  }
  if (result == 0 && watched != NULL && strcmp(watched, linkedFrom) == 0) {
    Rename(linkedFrom, linkedTo);
    linkedFrom[0] = '\0';
  }
  return result;
}

static int UnlinkAt(int dir, const char* path, int flags) {
  Lock();
  int result = UnlinkWatched(dir, path, flags);
  Unlock();
  return result;
}

int unlink(const char* path) { return UnlinkAt(AT_FDCWD, path, 0); }
int unlinkat(int dirfd, const char* path, int flags) { return UnlinkAt(dirfd, path, flags); }

// --- The room a file system reports (SWAPWELL_FAULT_ROOM).

static void ClaimRoom(struct statvfs* info) {
  if (claimedRoom == 0 || info->f_frsize == 0) return;
  fsblkcnt_t blocks = (fsblkcnt_t)((claimedRoom + info->f_frsize - 1) / info->f_frsize);
  if (info->f_bavail < blocks) info->f_bavail = blocks;
  if (info->f_bfree < blocks) info->f_bfree = blocks;
}

int statvfs(const char* path, struct statvfs* info) {
  REAL(statvfs);
  char full[PATH_MAX];
  int got = real_statvfs(path, info);
  if (got == 0 && Watched(path, full) != NULL) ClaimRoom(info);
  return got;
}

int fstatvfs(int fd, struct statvfs* info) {
  REAL(fstatvfs);
  int got = real_fstatvfs(fd, info);
  if (got == 0 && WatchedDescriptor(fd) != NULL) ClaimRoom(info);
  return got;
}
