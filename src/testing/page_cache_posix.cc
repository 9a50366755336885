/*
 * Measures and empties the host's cache of a file through statfs, posix_fadvise and mincore, with
 * failed calls reported as test failures.
 */
#include "testing/page_cache.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

bool HasPageCache(const std::string& dir) {
  struct statfs fs;
  EXPECT_EQ(statfs(dir.c_str(), &fs), 0) << dir;
  return fs.f_type != TMPFS_MAGIC;
}

void EvictFromCache(int fd) {
  EXPECT_EQ(fsync(fd), 0);  // the host drops only pages already on disk
  EXPECT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
}

std::vector<int64_t> CachedPagesByStretch(int fd, int stretches) {
  size_t bytes = stretches * kCacheStretchBytes;
  void* map = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  EXPECT_NE(map, MAP_FAILED);
  std::vector<unsigned char> resident(bytes / kPageBytesCached);
  EXPECT_EQ(mincore(map, bytes, resident.data()), 0);
  munmap(map, bytes);
  std::vector<int64_t> pages(stretches);
  // Page 513 starts at byte 2101248, which divided by 2 MiB is stretch 1, as a stretch has 512
  // pages. Only the low bit of mincore's byte tells residency.
  for (size_t i = 0; i < resident.size(); ++i)
    pages[i * kPageBytesCached / kCacheStretchBytes] += resident[i] & 1;
  return pages;
}
