#pragma once

// Files for tests: a temporary directory per test, and whole files written
// and read in one call.

#include <filesystem>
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

// What a directory holds, to compare before and after a run that must
// change nothing: each name with its bytes and last write time.
struct FileState {
  std::string bytes;
  std::filesystem::file_time_type written;
  bool operator==(const FileState&) const = default;
};
std::map<std::string, FileState> StateOf(const std::string& dir);
void PrintTo(const FileState& state, std::ostream* out);
