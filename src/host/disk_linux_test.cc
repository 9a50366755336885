#include "host/disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/page_cache.h"
#include "testing/test_files.h"

namespace {

constexpr int64_t kStretch = kCacheStretchBytes;
constexpr int kStretches = 6;

void Read(int fd, int64_t offset, int64_t size) {
  std::vector<char> bytes(size);
  ASSERT_EQ(pread(fd, bytes.data(), size, offset), size);
}

void Drop(int fd, int64_t offset, int64_t size) {
  ASSERT_EQ(posix_fadvise(fd, offset, size, POSIX_FADV_DONTNEED), 0);
}

// The pass's order of calls over the whole file, a buffer at a time.
void Pass(CacheTrail& trail) {
  constexpr int64_t kBuffer = int64_t{2048} * 284;
  for (int64_t at = 0; at < kStretches * kStretch; at += kBuffer) {
    LookAheadOfReads(trail, at + kBuffer);
    Read(static_cast<int>(trail.file.handle), at, std::min(kBuffer, kStretches * kStretch - at));
    DropCacheBehind(trail, at + kBuffer);
  }
}

TEST(CacheTrailTest, APurgeDropsWhatItReadAndACheckOnlyWhatItBroughtIn) {
  TempDir dir;
  if (!HasPageCache(dir.path)) GTEST_SKIP() << dir.path << " is a tmpfs: its pages are the file";
  WriteBytes(dir.File("SWAPWELL.BAK"), std::string(kStretches * kStretch, 'r'));
  int fd = open(dir.File("SWAPWELL.BAK").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EvictFromCache(fd);
  ASSERT_EQ(CachedPagesByStretch(fd, kStretches), std::vector<int64_t>(kStretches, 0));
  const int64_t full = kStretch / kPageBytesCached;

  // A purge: everything it has read goes, from the start, by whole stretches.
  Read(fd, 0, kStretches * kStretch);
  CacheTrail purge{HostFile{fd}, false};
  DropCacheBehind(purge, 3 * kStretch + kStretch / 2);
  EXPECT_EQ(CachedPagesByStretch(fd, kStretches),
            (std::vector<int64_t>{0, 0, 0, full, full, full}));
  Drop(fd, 0, 0);
  Pass(purge);
  EXPECT_EQ(CachedPagesByStretch(fd, kStretches), std::vector<int64_t>(kStretches, 0));

  // A check: the stretches that held cached pages before it came stay, the
  // ones it brought in go.
  Read(fd, 3 * kStretch, kPageBytesCached);
  Read(fd, kStretch, kStretch);
  Drop(fd, 0, kStretch);
  Drop(fd, 2 * kStretch, kStretch);
  Drop(fd, 4 * kStretch, 2 * kStretch);
  CacheTrail check{HostFile{fd}, true};
  Pass(check);
  EXPECT_EQ(CachedPagesByStretch(fd, kStretches), (std::vector<int64_t>{0, full, 0, full, 0, 0}));

  // A check of a file cached whole keeps every page, and of one not cached
  // at all leaves none (each from one look at the whole file).
  Read(fd, 0, kStretches * kStretch);
  CacheTrail whole{HostFile{fd}, true};
  Pass(whole);
  EXPECT_EQ(CachedPagesByStretch(fd, kStretches), std::vector<int64_t>(kStretches, full));
  EvictFromCache(fd);
  CacheTrail none{HostFile{fd}, true};
  Pass(none);
  EXPECT_EQ(CachedPagesByStretch(fd, kStretches), std::vector<int64_t>(kStretches, 0));
  close(fd);
}

}  // namespace
