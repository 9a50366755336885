#pragma once

// Files for tests: a temporary directory per test, whole files written and
// read in one call, and what a file or a directory holds, to compare before
// and after a run.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

// A fresh directory, removed with everything in it when the test ends: in
// the directory SWAPWELL_TEST_ROOT names when it is set (so that the tests
// can be run on a file system of their choosing), else the system's
// temporary directory.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
bool PathExists(const std::string& path);  // anything at all, a dangling link too

// A file's size and a fast hash of its first `length` bytes (all of them
// when -1), read in chunks: no file is ever held in memory. A name that is
// no regular file has exists set and size -1.
struct FileDigest {
  bool exists = false;
  int64_t size = 0;
  uint64_t hash = 0;
  bool operator==(const FileDigest&) const = default;
};
FileDigest DigestOf(const std::string& path, int64_t length = -1);
std::string ToString(const FileDigest& digest);
void PrintTo(const FileDigest& digest, std::ostream* out);

// Each name in a directory with the digest of what it names.
std::map<std::string, FileDigest> DigestsIn(const std::string& dir);

// What a directory holds, to compare before and after a run that must
// change nothing: each name with a digest of what it names and its times to
// the nanosecond (POSIX: modified, changed and accessed; Windows: the last
// write and the creation).
struct EntryState {
  FileDigest digest;
  int64_t modified = 0, changed = 0, accessed = 0;
  bool operator==(const EntryState&) const = default;
};
void PrintTo(const EntryState& state, std::ostream* out);
std::map<std::string, EntryState> StateOf(const std::string& dir);

// The times of EntryState, read without following a link (one file per host).
void ReadTimes(const std::string& path, EntryState* state);
