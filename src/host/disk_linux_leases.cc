// Linux's write leases: a file held alone under one, the host's word that
// another program's open waits on it and what for, the lease let go to a
// reader or given up and taken again, and why the host grants none.

#include "host/disk.h"

#include <linux/magic.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "host/disk_linux.h"

namespace {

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
// before each write and delete: asking every lease a buffer, a system
// call each, slows a check of a cached master, which is all CPU work,
// measurably against `cat` (BENCHMARK.md).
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

}  // namespace

void Unwatch(int fd) {
  WatchedLease* lease = WatchOf(fd);
  if (lease == nullptr) return;
  lease->leased = false;
  lease->descriptor = -1;
}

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
