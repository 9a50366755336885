#pragma once

// The host's page cache of a file, for the tests that the pass leaves it as
// it should (POSIX).

#include <cstdint>
#include <string>
#include <vector>

constexpr int64_t kCacheStretchBytes = 2 << 20;  // the stretches the pass drops by
constexpr int64_t kPageBytesCached = 4096;

// Whether the file system at `dir` keeps a page cache apart from the files
// (a tmpfs does not: its pages are the files, and a drop frees nothing).
bool HasPageCache(const std::string& dir);

// Writes the file's pages to disk and drops them from the cache.
void EvictFromCache(int fd);

// The pages the host holds cached in each 2 MiB stretch of the first
// `stretches` of the file.
std::vector<int64_t> CachedPagesByStretch(int fd, int stretches);
