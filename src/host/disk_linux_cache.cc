// Linux's page cache behind a pass: what the host cached of a file before
// the pass read it, the pages dropped behind the reads, and the write-back
// started ahead of the last flush.

#include "host/disk.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>

#include "host/disk_linux.h"

namespace {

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
