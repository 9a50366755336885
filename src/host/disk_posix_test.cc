#include "host/disk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/test_files.h"

namespace {

constexpr int64_t kStretch = 2 << 20;
constexpr int kStretches = 6;
constexpr int64_t kPage = 4096;

// The pages of each 2 MiB stretch of the file that the host holds in its
// cache.
std::vector<int64_t> CachedPages(int fd) {
  void* map = mmap(nullptr, kStretches * kStretch, PROT_READ, MAP_SHARED, fd, 0);
  EXPECT_NE(map, MAP_FAILED);
  std::vector<unsigned char> resident(kStretches * kStretch / kPage);
  EXPECT_EQ(mincore(map, kStretches * kStretch, resident.data()), 0);
  munmap(map, kStretches * kStretch);
  std::vector<int64_t> pages(kStretches);
  for (size_t i = 0; i < resident.size(); ++i) pages[i * kPage / kStretch] += resident[i] & 1;
  return pages;
}

void Read(int fd, int64_t offset, int64_t size) {
  std::vector<char> bytes(size);
  ASSERT_EQ(pread(fd, bytes.data(), size, offset), size);
}

void Drop(int fd, int64_t offset, int64_t size) {
  ASSERT_EQ(posix_fadvise(fd, offset, size, POSIX_FADV_DONTNEED), 0);
}

// The pass's order of calls over the whole file, a buffer at a time.
void Pass(CacheTrail& trail) {
  constexpr int64_t kBuffer = 2048 * 284;
  for (int64_t at = 0; at < kStretches * kStretch; at += kBuffer) {
    LookAheadOfReads(trail, at + kBuffer);
    Read(static_cast<int>(trail.file.handle), at, std::min(kBuffer, kStretches * kStretch - at));
    DropCacheBehind(trail, at + kBuffer);
  }
}

TEST(CacheTrailTest, APurgeDropsWhatItReadAndACheckOnlyWhatItBroughtIn) {
  TempDir dir;
  struct statfs fs;
  ASSERT_EQ(statfs(dir.path.c_str(), &fs), 0);
  if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << dir.path << " is a tmpfs: its pages are the file";
  WriteBytes(dir.File("SWAPWELL.BAK"), std::string(kStretches * kStretch, 'r'));
  int fd = open(dir.File("SWAPWELL.BAK").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fsync(fd), 0);  // the host drops only pages already on disk
  Drop(fd, 0, 0);
  ASSERT_EQ(CachedPages(fd), std::vector<int64_t>(kStretches, 0));
  const int64_t full = kStretch / kPage;

  // A purge: everything it has read goes, from the start, by whole stretches.
  Read(fd, 0, kStretches * kStretch);
  CacheTrail purge{HostFile{fd}, false};
  DropCacheBehind(purge, 3 * kStretch + kStretch / 2);
  EXPECT_EQ(CachedPages(fd), (std::vector<int64_t>{0, 0, 0, full, full, full}));
  Drop(fd, 0, 0);
  Pass(purge);
  EXPECT_EQ(CachedPages(fd), std::vector<int64_t>(kStretches, 0));

  // A check: the stretches that held cached pages before it came stay, the
  // ones it brought in go.
  Read(fd, 3 * kStretch, kPage);
  Read(fd, kStretch, kStretch);
  Drop(fd, 0, kStretch);
  Drop(fd, 2 * kStretch, kStretch);
  Drop(fd, 4 * kStretch, 2 * kStretch);
  CacheTrail check{HostFile{fd}, true};
  Pass(check);
  EXPECT_EQ(CachedPages(fd), (std::vector<int64_t>{0, full, 0, full, 0, 0}));
  close(fd);
}

}  // namespace
