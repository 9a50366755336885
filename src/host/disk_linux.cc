#include "host/disk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "host/disk_calls.h"
#include "host/disk_transfer.h"

namespace {

bool Fail(std::string* reason, int errorNumber = errno) {
  *reason = std::strerror(errorNumber);
  return false;
}

// A NUL inside a path would silently name another file.
bool Usable(const std::string& path) { return path.find('\0') == std::string::npos; }

int Descriptor(HostFile file) { return static_cast<int>(file.handle); }

// Where an operation on `path` goes: its last name within the held
// directory, or the path as it is.
struct Entry {
  int directory;
  std::string name;
};
Entry EntryOf(const HostDirectory& directory, const std::string& path) {
  if (directory.handle < 0) return {AT_FDCWD, path};
  size_t slash = path.rfind('/');
  return {static_cast<int>(directory.handle),
          slash == std::string::npos ? path : path.substr(slash + 1)};
}

// The files held under a lease, and whether the host has begun to break
// each one's lease: another program is opening the file and waits. The
// host's word for it is a real-time signal, set with F_SETSIG: such
// signals queue, each carrying its descriptor, so that two leases breaking
// together are both told. Where that queue is full the host sends SIGIO
// instead, which names no descriptor: from then on every look asks each
// lease itself. A run holds two or three leased files at a time; a slot per
// lease, whatever its descriptor's number, and the handler only looks
// through the slots, marks one and notes the time.
//
// The pass looks at the word once a buffer (a flag and the clock), and
// asks the lease itself (F_GETLEASE) only once told, after SIGIO, and
// before each write and delete: a check of a cached 1 GiB master makes 11
// fcntl calls, where a look a buffer at every lease made 3,702 (paired
// runs against cat on a shared host, 61 pairs each: 1.07 and 1.22, against
// 1.14 and 1.18 with the look a buffer).
struct WatchedLease {
  volatile sig_atomic_t descriptor = -1;  // -1: a free slot
  volatile sig_atomic_t broken = 0;
  volatile int64_t brokenAt = 0;  // the monotonic clock in the handler, before `broken`
  bool leased = false;            // the host granted it (never looked at by the handler)
  int type = F_WRLCK;             // the lease it granted: a write lease, or a read lease
  int64_t wordClearAt = 0;        // the last look that found no word
  int64_t hostClearAt = 0;        // the last look at which the lease itself still stood
};
constexpr int kWatchedLeases = 16;
WatchedLease watched[kWatchedLeases];
volatile sig_atomic_t askEveryLease = 0;  // a SIGIO came: a word may have been lost

int LeaseSignal() { return SIGRTMIN; }

// CLOCK_MONOTONIC, which std::chrono::steady_clock reads too; safe in a
// signal's handler.
int64_t MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void NoteLeaseBreak(int signal, siginfo_t* info, void*) {
  int saved = errno;
  if (signal == SIGIO) askEveryLease = 1;
  int64_t now = MonotonicNow();
  for (WatchedLease& lease : watched) {
    // The first word of a break is the one whose break time runs.
    if (signal == SIGIO || lease.descriptor != info->si_fd || lease.broken != 0) continue;
    lease.brokenAt = now;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    lease.broken = 1;
  }
  errno = saved;
}

// The slot that watches `fd`, or nullptr.
WatchedLease* WatchOf(int fd) {
  if (fd < 0) return nullptr;
  for (WatchedLease& lease : watched)
    if (lease.descriptor == fd) return &lease;
  return nullptr;
}

// A slot made ready for `fd` before its lease is asked for, so that no
// word of a break can come before the slot is there; nullptr when every
// slot is taken.
WatchedLease* WatchFor(int fd) {
  WatchedLease* lease = WatchOf(fd);
  for (int i = 0; lease == nullptr && i < kWatchedLeases; ++i)
    if (watched[i].descriptor == -1) lease = &watched[i];
  if (lease == nullptr) return nullptr;
  lease->leased = false;
  lease->type = F_WRLCK;
  lease->broken = 0;
  lease->descriptor = fd;
  return lease;
}

void Unwatch(int fd) {
  WatchedLease* lease = WatchOf(fd);
  if (lease == nullptr) return;
  lease->leased = false;
  lease->descriptor = -1;
}

// fs.lease-break-time, in seconds; 0 where it cannot be read.
int64_t ReadLeaseBreakSeconds() {
  FILE* setting = fopen("/proc/sys/fs/lease-break-time", "re");
  if (setting == nullptr) return 0;
  long long seconds = 0;
  if (fscanf(setting, "%lld", &seconds) != 1 || seconds < 0) seconds = 0;
  fclose(setting);
  return seconds;
}
int64_t leaseBreakSeconds = 0;

// Whether a lease on `fd`'s file system sees every open of its files. A
// lease is the kernel's: it sees the opens that reach the file through this
// kernel's own files. Only local disk file systems are held: through FUSE
// (bindfs and the like), a network file system (NFS, SMB, Ceph), 9p,
// virtiofs or an overlay, the file can be opened where this kernel's lease
// never hears of it (the backing directory, another client, the host), and
// a lease granted there protects nothing.
bool LeasesSeeEveryOpen(int fd) {
  struct statfs info {};
  if (fstatfs(fd, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC: return true;
    default: return false;
  }
}

enum class Lease { kHeld, kInUse, kNone };

// A write lease on `fd`: granted only while no other descriptor has the
// file open. kNone where the file system or the runner's rights grant no
// lease at all (no CAP_LEASE over another user's file, leases disabled), or
// where a lease would not see every open (LeasesSeeEveryOpen).
Lease TakeWriteLease(int fd) {
  static bool watching = [] {
    leaseBreakSeconds = ReadLeaseBreakSeconds();
    struct sigaction noted {};
    noted.sa_sigaction = NoteLeaseBreak;
    sigemptyset(&noted.sa_mask);
    noted.sa_flags = SA_SIGINFO | SA_RESTART;
    // A mask the caller left blocking either signal would keep the word of
    // a lease break from the run (the lease itself is asked as well before
    // each write).
    sigset_t lease;
    sigemptyset(&lease);
    sigaddset(&lease, SIGIO);
    sigaddset(&lease, LeaseSignal());
    return sigaction(LeaseSignal(), &noted, nullptr) == 0 &&
           sigaction(SIGIO, &noted, nullptr) == 0 && sigprocmask(SIG_UNBLOCK, &lease, nullptr) == 0;
  }();
  if (!LeasesSeeEveryOpen(fd)) return Lease::kNone;
  // A lease whose break could not be told apart from another descriptor's
  // is no lease.
  WatchedLease* watch = watching ? WatchFor(fd) : nullptr;
  if (watch == nullptr || fcntl(fd, F_SETSIG, LeaseSignal()) != 0 ||
      fcntl(fd, F_SETOWN, getpid()) != 0) {
    Unwatch(fd);
    return Lease::kNone;
  }
  int64_t asked = MonotonicNow();
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    watch->wordClearAt = watch->hostClearAt = asked;
    watch->leased = true;
    return Lease::kHeld;
  }
  Lease refused = errno == EAGAIN ? Lease::kInUse : Lease::kNone;
  Unwatch(fd);
  return refused;
}

// A number a file of /proc holds (a setting, such as fs.leases-enable), or
// `otherwise` where it cannot be read.
long long ReadNumber(const char* path, long long otherwise) {
  FILE* file = fopen(path, "re");
  if (file == nullptr) return otherwise;
  long long number = otherwise;
  if (fscanf(file, "%lld", &number) != 1) number = otherwise;
  fclose(file);
  return number;
}

// The type of the file system that holds `fd`, as the host names it in
// /proc/self/mountinfo ("fuse", "nfs4", "overlay"), else its statfs
// number.
std::string FileSystemTypeOf(int fd) {
  struct stat info;
  if (fstat(fd, &info) == 0) {
    if (FILE* mounts = fopen("/proc/self/mountinfo", "re")) {
      // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw"
      char line[4096];
      std::string type;
      while (type.empty() && fgets(line, sizeof line, mounts) != nullptr) {
        unsigned major = 0, minor = 0;
        const char* fields = strstr(line, " - ");
        char name[256];
        if (sscanf(line, "%*d %*d %u:%u", &major, &minor) == 2 && fields != nullptr &&
            makedev(major, minor) == info.st_dev && sscanf(fields, " - %255s", name) == 1)
          type = name;
      }
      fclose(mounts);
      if (!type.empty()) return type;
    }
  }
  struct statfs volume {};
  char number[32] = "unknown";
  if (fstatfs(fd, &volume) == 0)
    snprintf(number, sizeof number, "0x%lx", static_cast<unsigned long>(volume.f_type));
  return std::string("of type ") + number;
}

// Whether this process holds CAP_LEASE (its effective set, in
// /proc/self/status).
bool HasLeaseCapability() {
  constexpr int kCapLease = 28;
  FILE* status = fopen("/proc/self/status", "re");
  if (status == nullptr) return false;
  char line[256];
  unsigned long long effective = 0;
  bool found = false;
  while (!found && fgets(line, sizeof line, status) != nullptr)
    found = sscanf(line, "CapEff: %llx", &effective) == 1;
  fclose(status);
  return found && (effective >> kCapLease & 1) != 0;
}

// Why the host granted no write lease on `fd` (TakeWriteLease gave kNone,
// its failed call leaving `error`): the first cause that holds, as a
// sentence.
std::string WhyNoLease(int fd, int error) {
  if (!LeasesSeeEveryOpen(fd))
    return "Its file system, " + FileSystemTypeOf(fd) +
           ", is not one on which a lease sees every open.";
  if (ReadNumber("/proc/sys/fs/leases-enable", 1) == 0)
    return "Leases are switched off on this host (fs.leases-enable is 0).";
  struct stat info;
  if (fstat(fd, &info) == 0 && info.st_uid != geteuid() && !HasLeaseCapability())
    return "This runner lacks the capability CAP_LEASE over another user's file.";
  return std::string("The host refused the lease: ") + std::strerror(error) + ".";
}

// An open for reading that keeps the file's access time where the runner
// may (O_NOATIME is for the owner and root).
int OpenKeepingAccessTime(int directory, const std::string& name, int flags) {
  int fd = openat(directory, name.c_str(), flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = openat(directory, name.c_str(), flags);
  return fd;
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
constexpr char kNotePrefix[] = "user.swapwell.";  // SetNote's

// The attribute of the note that describes one run, not the file.
bool IsRunNote(const char* name) {
  size_t prefix = strlen(kNotePrefix);
  return strncmp(name, kNotePrefix, prefix) == 0 && strcmp(name + prefix, kRunNote) == 0;
}

// Whether `fd` carries an attribute of the namespaces only a privileged
// process may set.
bool HasPrivilegedAttribute(int fd) {
  ssize_t size = flistxattr(fd, nullptr, 0);
  if (size <= 0) return false;
  std::vector<char> names(size);
  size = flistxattr(fd, names.data(), names.size());
  for (ssize_t at = 0; at < size; at += strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    if (strncmp(name, "security.", 9) == 0 || strncmp(name, "trusted.", 8) == 0) return true;
  }
  return false;
}

// The inode flags a file's owner may set and the new master keeps. Not
// immutable or append only: those need a privilege and stop the rename
// anyway.
constexpr int kOwnersFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                             FS_NOATIME_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_NOCOMP_FL;

// The flags of `from` onto `to`, which is still empty (no copy on write
// can be set only then). A file system without flags has none to copy.
bool CopyInodeFlags(int from, int to, std::string* reason) {
  int flags = 0;
  if (ioctl(from, FS_IOC_GETFLAGS, &flags) != 0)
    return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL || Fail(reason);
  int kept = flags & kOwnersFlags;
  int current = 0;
  if (ioctl(to, FS_IOC_GETFLAGS, &current) != 0) return kept == 0 || Fail(reason);
  int wanted = (current & ~kOwnersFlags) | kept;
  if (wanted != current && ioctl(to, FS_IOC_SETFLAGS, &wanted) != 0) return Fail(reason);
  return true;
}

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
    if (IsRunNote(name)) continue;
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

// The pages of `length` bytes from `offset` (0: to the file's end) that
// the host holds in its cache.
bool CachedPages(int fd, int64_t offset, int64_t length, uint64_t* pages) {
  struct {
    uint64_t offset, length;
  } range = {static_cast<uint64_t>(offset), static_cast<uint64_t>(length)};
  struct {
    uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
  } state{};
  if (syscall(SYS_cachestat, fd, &range, &state, 0) != 0) return false;
  *pages = state.cached;
  return true;
}

// Whether the host has any page of the stretch in its cache; true when it
// cannot say, so that nothing is dropped on a guess.
bool AnyCached(int fd, int64_t stretch) {
  uint64_t pages = 0;
  return !CachedPages(fd, stretch * kCacheStretch, kCacheStretch, &pages) || pages != 0;
}

// One look at the whole file: on a tmpfs its pages are the file and none
// can be dropped, and a file cached whole or not at all needs no look by
// stretches. kSome when the host cannot say.
CacheFound WholeFileFound(int fd) {
  struct statfs volume;
  if (fstatfs(fd, &volume) == 0 && (volume.f_type == TMPFS_MAGIC || volume.f_type == RAMFS_MAGIC)) {
    return CacheFound::kAll;
  }
  struct stat info;
  uint64_t pages = 0;
  if (fstat(fd, &info) != 0 || !CachedPages(fd, 0, 0, &pages)) return CacheFound::kSome;
  if (pages == 0) return CacheFound::kNothing;
  int64_t pageBytes = sysconf(_SC_PAGESIZE);
  if (pageBytes > 0 && pages >= static_cast<uint64_t>((info.st_size + pageBytes - 1) / pageBytes))
    return CacheFound::kAll;
  return CacheFound::kSome;
}

}  // namespace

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
    if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) return Fail(reason);
    *kind = EntryKind::kNothing;
  } else {
    *kind = S_ISREG(info.st_mode) ? EntryKind::kPlainFile : EntryKind::kOther;
  }
  return true;
}

DirectoryLock LockDirectory(const std::string& path, HostDirectory* directory,
                            std::string* reason) {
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
    // A file system that cannot lock (ENOLCK, EOPNOTSUPP) is no sign of
    // another purge: its reason goes into the report.
    if (errno != EINTR) return Fail(reason), DirectoryLock::kFailed;
  }
  directory->handle = fd;
  return DirectoryLock::kLocked;
}

namespace {

bool SameEntity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A process's name (the name of the program it runs, as the host keeps
// it: its first 15 bytes), or "" where it is gone.
std::string NameOfProcess(const std::string& process) {
  char name[32] = "";
  FILE* comm = fopen((process + "/comm").c_str(), "re");
  if (comm == nullptr) return "";
  if (fgets(name, sizeof name, comm) == nullptr) name[0] = '\0';
  fclose(comm);
  return name;
}

// Whether process `pid` runs a program of this one's name and holds
// `directory` open. Its name, not its executable: a purge being upgraded
// runs the old file, and one that is ending has given up its executable
// (while it still holds its descriptors, the lock among them). False where
// the host does not let this process look (another user's process, a /proc
// that hides it).
bool RunsThisProgramOn(long pid, const struct stat& directory) {
  std::string process = "/proc/" + std::to_string(pid);
  std::string name = NameOfProcess(process);
  if (name.empty() || name != NameOfProcess("/proc/self")) return false;
  DIR* descriptors = opendir((process + "/fd").c_str());
  if (descriptors == nullptr) return false;
  bool holds = false;
  while (dirent* entry = readdir(descriptors)) {
    struct stat held;
    if (entry->d_name[0] != '.' && stat((process + "/fd/" + entry->d_name).c_str(), &held) == 0 &&
        S_ISDIR(held.st_mode) && SameEntity(held, directory)) {
      holds = true;
      break;
    }
  }
  closedir(descriptors);
  return holds;
}

}  // namespace

bool HeldByAnotherPurge(const std::string& path) {
  struct stat directory;
  if (!Usable(path) || stat(path.c_str(), &directory) != 0) return false;
  FILE* locks = fopen("/proc/locks", "re");
  if (locks == nullptr) return false;
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the holder's PID
  // and the file's device and inode. A waiter's line has "->" before
  // FLOCK. The device is the file system's own, which stat may not give
  // (a btrfs subvolume): the holder's open directory confirms it.
  char line[512];
  bool found = false;
  while (!found && fgets(line, sizeof line, locks) != nullptr) {
    char kind[16];
    long pid;
    unsigned major, minor;
    unsigned long long inode;
    if (sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &major, &minor, &inode) != 5)
      continue;
    found = strcmp(kind, "FLOCK") == 0 && inode == directory.st_ino && pid > 0 &&
            RunsThisProgramOn(pid, directory);
  }
  fclose(locks);
  return found;
}

std::vector<HoldingProcess> ProcessesHolding(const HostDirectory& directory,
                                             const std::string& path) {
  std::vector<HoldingProcess> holders;
  Entry entry = EntryOf(directory, path);
  struct stat file;
  if (!Usable(path) || fstatat(entry.directory, entry.name.c_str(), &file, 0) != 0) return holders;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return holders;
  long self = getpid();
  while (dirent* process = readdir(processes)) {
    char* end = nullptr;
    long pid = strtol(process->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    std::string folder = std::string("/proc/") + process->d_name;
    DIR* descriptors = opendir((folder + "/fd").c_str());
    if (descriptors == nullptr) continue;  // gone, or not this runner's to look at
    bool holds = false;
    for (dirent* descriptor; !holds && (descriptor = readdir(descriptors)) != nullptr;) {
      struct stat held;
      holds = descriptor->d_name[0] != '.' &&
              stat((folder + "/fd/" + descriptor->d_name).c_str(), &held) == 0 &&
              SameEntity(held, file);
    }
    closedir(descriptors);
    if (!holds) continue;
    std::string name = NameOfProcess(folder);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    holders.push_back({pid, name});
  }
  closedir(processes);
  std::sort(holders.begin(), holders.end(),
            [](const HoldingProcess& a, const HoldingProcess& b) { return a.id < b.id; });
  return holders;
}

bool OpenFile(const std::string& path, OpenMode mode, HostFile* file, std::string* reason) {
  if (!Usable(path)) return Fail(reason, EINVAL);
  int fd = mode == OpenMode::kReadOnly ? OpenKeepingAccessTime(AT_FDCWD, path, O_RDONLY | O_CLOEXEC)
                                       : open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Fail(reason);
  file->handle = fd;
  return true;
}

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
  bool plain = examined && S_ISREG(info.st_mode);
  if (!examined || (plain && (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))) {
    Fail(reason), opened = SoleOpen::kFailed;
  } else if (!plain) {
    opened = SoleOpen::kNotPlainFile;
  } else {
    Lease lease = TakeWriteLease(fd);
    int refused = errno;
    if (lease == Lease::kInUse) opened = SoleOpen::kInUse;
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

namespace {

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

// The directory that holds `path`, as a path.
std::string DirectoryOfPath(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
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

}  // namespace

CreateRefusal WhyNoCreateIn(const HostDirectory& directory, const std::string& path) {
  if (!Usable(path)) return CreateRefusal::kNone;
  int at = directory.handle < 0 ? AT_FDCWD : static_cast<int>(directory.handle);
  std::string name = directory.handle < 0 ? DirectoryOfPath(path) : ".";
  if (faccessat(at, name.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return CreateRefusal::kNone;
  if (errno == EACCES) return CreateRefusal::kNoRight;
  if (errno == EROFS) return CreateRefusal::kReadOnly;
  return CreateRefusal::kNone;
}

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

bool OpenedElsewhere(HostFile file) {
  return LeaseBreakOf(file, LeaseLook::kHost).open != OpenFor::kNothing;
}

LeaseBreak LeaseBreakOf(HostFile file, LeaseLook look) {
  int fd = Descriptor(file);
  WatchedLease* lease = WatchOf(fd);
  if (lease == nullptr || !lease->leased) return {};
  // The clock before the word: a word that comes after this reading is
  // seen at the next look, which then counts from here at the latest.
  int64_t now = MonotonicNow();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  bool told = lease->broken != 0;
  if (!told && look == LeaseLook::kWord && askEveryLease == 0) {
    lease->wordClearAt = now;
    return {};
  }
  int64_t began = told ? std::min(int64_t{lease->brokenAt}, lease->wordClearAt) : 0;
  // While the host breaks a lease it reports the lease it is breaking it
  // to: a read lease for a reader's open, none for a writer's; once the
  // break time has run out, that lease.
  int state = fcntl(fd, F_GETLEASE);
  if (state == lease->type && !told) {
    lease->wordClearAt = lease->hostClearAt = now;
    return {};
  }
  // Found by the lease alone, its word lost or still on its way: from the
  // last look at which the lease still stood.
  if (!told) began = lease->hostClearAt;
  using Clock = std::chrono::steady_clock;
  return {state == F_RDLCK ? OpenFor::kReading : OpenFor::kWriting,
          Clock::time_point(std::chrono::nanoseconds(began))};
}

void LetOpenThrough(HostFile file, OpenFor open) {
  int fd = Descriptor(file);
  WatchedLease* lease = WatchOf(fd);
  if (lease == nullptr || !lease->leased || open == OpenFor::kNothing) return;
  if (open == OpenFor::kReading && lease->type == F_WRLCK) {
    // The word of this break has come; a writer's later open sends another.
    lease->broken = 0;
    int64_t now = MonotonicNow();
    // A writer whose open came meanwhile keeps the lease breaking to none.
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0 && fcntl(fd, F_GETLEASE) == F_RDLCK) {
      lease->type = F_RDLCK;
      lease->wordClearAt = lease->hostClearAt = now;
      return;
    }
  }
  fcntl(fd, F_SETLEASE, F_UNLCK);
  Unwatch(fd);
}

LeaseHeld LeaseOf(HostFile file) {
  WatchedLease* lease = WatchOf(Descriptor(file));
  if (lease == nullptr || !lease->leased) return LeaseHeld::kNone;
  return lease->type == F_WRLCK ? LeaseHeld::kWrite : LeaseHeld::kRead;
}

SoleOpen HoldAgain(HostFile file, Hold hold, std::string* reason) {
  int fd = Descriptor(file);
  WatchedLease* lease = WatchOf(fd);
  if (lease != nullptr && lease->leased && lease->type == F_WRLCK) return SoleOpen::kOpened;
  // A read lease goes first: a write lease is granted only to the one
  // descriptor that has the file open, and a refused one leaves none.
  if (lease != nullptr && lease->leased) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    Unwatch(fd);
  } else if (lease == nullptr && hold == Hold::kLeasedWhereGranted && !LeasesSeeEveryOpen(fd)) {
    return SoleOpen::kOpened;  // held without a lease from the start
  }
  switch (TakeWriteLease(fd)) {
    case Lease::kHeld: return SoleOpen::kOpened;
    case Lease::kInUse: return SoleOpen::kInUse;
    case Lease::kNone: break;
  }
  if (hold == Hold::kLeasedWhereGranted) return SoleOpen::kOpened;
  *reason = "the host grants no lease on it";
  return SoleOpen::kNotHeld;
}

std::chrono::steady_clock::duration LeaseBreakTime() {
  return std::chrono::seconds(leaseBreakSeconds);
}

bool NameHolds(const HostDirectory& directory, const std::string& path, HostFile file) {
  if (!Usable(path)) return false;
  Entry entry = EntryOf(directory, path);
  struct stat named, held;
  return fstatat(entry.directory, entry.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(Descriptor(file), &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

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

bool SetNote(HostFile file, const std::string& name, const std::string& value,
             std::string* reason) {
  std::string attribute = kNotePrefix + name;
  if (fsetxattr(Descriptor(file), attribute.c_str(), value.data(), value.size(), 0) != 0)
    return Fail(reason);
  return true;
}

NoteRead ReadNote(HostFile file, const std::string& name, std::string* value, std::string* reason) {
  std::string attribute = kNotePrefix + name;
  for (;;) {
    ssize_t size = fgetxattr(Descriptor(file), attribute.c_str(), nullptr, 0);
    if (size < 0 && (errno == ENODATA || errno == ENOTSUP)) return NoteRead::kNone;
    if (size < 0) return Fail(reason), NoteRead::kFailed;
    value->assign(size, '\0');
    ssize_t got = fgetxattr(Descriptor(file), attribute.c_str(), value->data(), value->size());
    if (got >= 0) {
      value->resize(got);
      return NoteRead::kFound;
    }
    if (errno != ERANGE) return Fail(reason), NoteRead::kFailed;  // it grew meanwhile: again
  }
}

bool RemoveNote(HostFile file, const std::string& name, std::string* reason) {
  std::string attribute = kNotePrefix + name;
  if (fremovexattr(Descriptor(file), attribute.c_str()) != 0 && errno != ENODATA &&
      errno != ENOTSUP)
    return Fail(reason);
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

bool MayGiveOwnerOf(HostFile file) {
  struct stat info;
  if (fstat(Descriptor(file), &info) != 0) return false;
  if (geteuid() == 0) return true;
  return info.st_uid == geteuid() && IsMember(info.st_gid) &&
         !HasPrivilegedAttribute(Descriptor(file));
}

namespace {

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

}  // namespace

namespace {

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

}  // namespace

namespace {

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

}  // namespace

bool RenameReplacing(const HostDirectory& directory, HostFile, HostFile*, const std::string& from,
                     const std::string& to, std::string* reason) {
  if (!Usable(from) || !Usable(to)) return Fail(reason, EINVAL);
  Entry source = EntryOf(directory, from);
  Entry target = EntryOf(directory, to);
  if (renameat(source.directory, source.name.c_str(), target.directory, target.name.c_str()) != 0)
    return Fail(reason);
  return true;
}

bool SameFile(HostFile a, HostFile b) {
  struct stat first, second;
  return fstat(Descriptor(a), &first) == 0 && fstat(Descriptor(b), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

namespace {

bool HostRemoveFile(const HostDirectory& directory, HostFile, const std::string& path,
                    std::string* reason) {
  if (!Usable(path)) return Fail(reason, EINVAL);
  Entry entry = EntryOf(directory, path);
  if (unlinkat(entry.directory, entry.name.c_str(), 0) != 0) return Fail(reason);
  return true;
}

}  // namespace

namespace {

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

}  // namespace

int64_t ReadOnceAt(HostFile file, char* buffer, int64_t size, int64_t offset, std::string* reason) {
  for (;;) {
    ssize_t got = pread(Descriptor(file), buffer, size, offset);
    if (got >= 0) return got;
    if (errno != EINTR) return Fail(reason), -1;
  }
}

namespace {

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

}  // namespace

void StartWriteBack(HostFile file, int64_t offset, int64_t size) {
  sync_file_range(Descriptor(file), offset, size, SYNC_FILE_RANGE_WRITE);
}

void LookAheadOfReads(CacheTrail& trail, int64_t end) {
  if (!trail.keepFound) return;
  if (trail.found == CacheFound::kNotLookedAt) trail.found = WholeFileFound(Descriptor(trail.file));
  if (trail.found != CacheFound::kSome) return;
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
  if (trail.keepFound && trail.found == CacheFound::kAll) return;
  // A file of which nothing was cached is the pass's own, as the backup is.
  if (!trail.keepFound || trail.found == CacheFound::kNothing) {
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

namespace {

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

bool CloseFile(HostFile* file, std::string* reason) {
  int fd = Descriptor(*file);
  file->handle = -1;
  Unwatch(fd);
  if (close(fd) != 0) return Fail(reason);
  return true;
}

DiskCalls diskCalls = {HostCreateNewFile,    HostCreateTrialFile,  HostCreateNamelessFile,
                       HostLinkNamelessFile, HostCopyOwnerAndMode, HostRenameFile,
                       HostPutInPlaceOf,     HostRemoveFile,       HostWriteOnceAt,
                       HostSyncFile,         HostSyncDirectoryOf,  HostCutFileBack};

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
    if (wrote == 0) errno = EIO;
    if (done) at += static_cast<size_t>(wrote);
  }
  done = done && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && done) done = false, error = errno;
  if (done && rename(temporary.c_str(), path.c_str()) != 0) done = false, error = errno;
  if (!done) {
    unlink(temporary.c_str());
    return Fail(reason, error);
  }
  int folder = open(DirectoryOfPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool flushed = folder >= 0 && fsync(folder) == 0;
  error = errno;
  if (folder >= 0) close(folder);
  return flushed || Fail(reason, error);
}
