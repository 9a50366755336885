/*
 * Reads an entry's three times with lstat, so a link reports its own, and turns each into one
 * count of nanoseconds.
 */
#include "testing/test_files.h"

#include <sys/stat.h>

namespace {

int64_t Nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

void ReadTimes(const std::string& path, EntryState* state) {
  // Zeroed, so a failed lstat gives times of 0.
  struct stat info {};
  lstat(path.c_str(), &info);
  state->modified = Nanoseconds(info.st_mtim);
  state->changed = Nanoseconds(info.st_ctim);
  state->accessed = Nanoseconds(info.st_atim);
}
