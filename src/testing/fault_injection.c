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
// Kinds: open, create (an open with O_CREAT), lock (flock), read, write,
// rename, link, fsync, chown, chmod, xattr (set or remove), close, delete. A failed
// operation does nothing at all before it fails. A descriptor goes by the
// name its file has now: a rename, or a link and the old name's delete,
// moves it. Relative paths are taken from the current directory, and a
// name given from a directory descriptor from that directory's name (a
// descriptor of a directory under the watched one is watched like a
// file's).

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

enum { kWatchedDescriptors = 256 };

static char watchedDir[PATH_MAX];
static size_t watchedDirLength;
static long failAt;
static int failErrno = EIO;
static int logFd = -1;
static int refuseNoReplace;
static long operations;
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

#define REAL(name) static __typeof__(name)* real_##name; \
  if (real_##name == NULL) Real(#name, &real_##name, sizeof real_##name)

__attribute__((constructor)) static void Start(void) {
  const char* dir = getenv("SWAPWELL_FAULT_DIR");
  if (dir != NULL && realpath(dir, watchedDir) != NULL) watchedDirLength = strlen(watchedDir);
  const char* at = getenv("SWAPWELL_FAULT_AT");
  if (at != NULL) failAt = strtol(at, NULL, 10);
  const char* error = getenv("SWAPWELL_FAULT_ERRNO");
  if (error != NULL) failErrno = (int)strtol(error, NULL, 10);
  refuseNoReplace = getenv("SWAPWELL_FAULT_NO_REPLACE") != NULL;
  const char* log = getenv("SWAPWELL_FAULT_LOG");
  if (log != NULL) {
    REAL(open);
    logFd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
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
  ++operations;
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
  if (watched != NULL && Fails(flags & O_CREAT ? "create" : "open", watched)) return -1;
  int fd = real_openat(dirfd, path, flags, mode);
  if (watched != NULL) Watch(fd, watched);
  return fd;
}

static mode_t ModeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

// Every open call comes here; its mode is read only when the flags say
// that one was given.
#define OPEN_WATCHED(dirfd)                   \
  va_list arguments;                          \
  va_start(arguments, flags);                 \
  mode_t mode = ModeOf(flags, arguments);     \
  va_end(arguments);                          \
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

// A call on a descriptor: numbered when the descriptor is watched, and
// failed when it is the one; otherwise libc's `name` with `arguments`.
#define ON_DESCRIPTOR(name, kind, fd, arguments)            \
  REAL(name);                                               \
  const char* watched = WatchedDescriptor(fd);              \
  if (watched != NULL && Fails(kind, watched)) return -1;   \
  return real_##name arguments

ssize_t read(int fd, void* buffer, size_t size) {
  ON_DESCRIPTOR(read, "read", fd, (fd, buffer, size));
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  ON_DESCRIPTOR(pread, "read", fd, (fd, buffer, size, offset));
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
  ON_DESCRIPTOR(pread64, "read", fd, (fd, buffer, size, offset));
}

ssize_t write(int fd, const void* buffer, size_t size) {
  ON_DESCRIPTOR(write, "write", fd, (fd, buffer, size));
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  ON_DESCRIPTOR(pwrite, "write", fd, (fd, buffer, size, offset));
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
  ON_DESCRIPTOR(pwrite64, "write", fd, (fd, buffer, size, offset));
}

int flock(int fd, int operation) { ON_DESCRIPTOR(flock, "lock", fd, (fd, operation)); }

int fsync(int fd) { ON_DESCRIPTOR(fsync, "fsync", fd, (fd)); }
int fdatasync(int fd) { ON_DESCRIPTOR(fdatasync, "fsync", fd, (fd)); }

int fchown(int fd, uid_t owner, gid_t group) {
  ON_DESCRIPTOR(fchown, "chown", fd, (fd, owner, group));
}

int fchmod(int fd, mode_t mode) { ON_DESCRIPTOR(fchmod, "chmod", fd, (fd, mode)); }

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  ON_DESCRIPTOR(fsetxattr, "xattr", fd, (fd, name, value, size, flags));
}

int fremovexattr(int fd, const char* name) {
  ON_DESCRIPTOR(fremovexattr, "xattr", fd, (fd, name));
}

int close(int fd) {
  REAL(close);
  const char* watched = WatchedDescriptor(fd);
  if (watched != NULL) {
    int fails = Fails("close", watched);
    free(descriptorPath[fd]);
    descriptorPath[fd] = NULL;
    // The descriptor stays open, which a process that is about to stop can
    // afford: what matters is what the caller does with the failure.
    if (fails) return -1;
  }
  return real_close(fd);
}

// The file named `from` is named `to` now: so are its descriptors.
static void Rename(const char* from, const char* to) {
  for (int fd = 0; fd < kWatchedDescriptors; ++fd) {
    if (descriptorPath[fd] != NULL && strcmp(descriptorPath[fd], from) == 0) Watch(fd, to);
  }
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

static int RenameAt(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  REAL(renameat2);
  struct NamePair names;
  if (PairFails("rename", &names, fromDir, from, toDir, to)) return -1;
  if ((names.from != NULL || names.to != NULL) && refuseNoReplace && (flags & RENAME_NOREPLACE)) {
    errno = EINVAL;
    return -1;
  }
  int result = real_renameat2(fromDir, from, toDir, to, flags);
  if (result == 0 && names.from != NULL && names.to != NULL) Rename(names.from, names.to);
  return result;
}

int rename(const char* from, const char* to) { return RenameAt(AT_FDCWD, from, AT_FDCWD, to, 0); }

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  return RenameAt(fromDir, from, toDir, to, 0);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  return RenameAt(fromDir, from, toDir, to, flags);
}

static int LinkAt(int fromDir, const char* from, int toDir, const char* to, int flags) {
  REAL(linkat);
  struct NamePair names;
  if (PairFails("link", &names, fromDir, from, toDir, to)) return -1;
  int result = real_linkat(fromDir, from, toDir, to, flags);
  if (result == 0 && names.from != NULL && names.to != NULL) {
    snprintf(linkedFrom, sizeof linkedFrom, "%s", names.from);
    snprintf(linkedTo, sizeof linkedTo, "%s", names.to);
  }
  return result;
}

int link(const char* from, const char* to) { return LinkAt(AT_FDCWD, from, AT_FDCWD, to, 0); }

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  return LinkAt(fromDir, from, toDir, to, flags);
}

static int UnlinkAt(int dir, const char* path, int flags) {
  REAL(unlinkat);
  char full[PATH_MAX];
  const char* watched = WatchedAt(dir, path, full);
  if (watched != NULL && Fails("delete", watched)) return -1;
  int result = real_unlinkat(dir, path, flags);
  if (result == 0 && watched != NULL && strcmp(watched, linkedFrom) == 0) {
    Rename(linkedFrom, linkedTo);
    linkedFrom[0] = '\0';
  }
  return result;
}

int unlink(const char* path) { return UnlinkAt(AT_FDCWD, path, 0); }
int unlinkat(int dirfd, const char* path, int flags) { return UnlinkAt(dirfd, path, flags); }
