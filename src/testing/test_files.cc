/*
 * Gives tests scratch directories, whole-file reads and writes, and snapshots of what a directory
 * holds. DigestOf does the central work: DigestsIn calls it for each name, and StateOf adds the
 * times from ReadTimes. Two snapshots compare with ==, and the PrintTo overloads put a digest or
 * state into words.
 */
#include "testing/test_files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const char* root = std::getenv("SWAPWELL_TEST_ROOT");
  std::filesystem::path base =
      root != nullptr && *root != '\0' ? root : std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        base / ("swapwell-test-" + std::to_string(random() % 1000000000));
    std::error_code error;
    // False when the name is already taken, so an existing directory is never adopted; the next
    // attempt draws another number.
    if (std::filesystem::create_directory(candidate, error)) {
      path = candidate.string();
      return;
    }
  }
  std::abort();
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

// A file that cannot be opened gives "", as an empty one does.
std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

bool PathExists(const std::string& path) {
  std::error_code error;
  // symlink_status looks at the link itself, so a dangling link counts as present.
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

namespace {

// Eight bytes at a time: fast enough for files of hundreds of MiB, and any
// change of a byte or of the length changes it (no adversary here).
uint64_t Mix(uint64_t hash, uint64_t word) {
  // Multiplying by an odd number and folding in the shifted bits can both be undone, so two
  // different hashes stay different after the same word.
  hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
  return hash ^ (hash >> 29);
}

}  // namespace

FileDigest DigestOf(const std::string& path, int64_t length) {
  FileDigest digest;
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (!std::filesystem::exists(status)) return digest;
  digest.exists = true;
  // Stays -1 on each early return below: no regular file, one that cannot be opened, or a failed
  // read.
  digest.size = -1;
  if (!std::filesystem::is_regular_file(status)) return digest;
  std::ifstream file(path, std::ios::binary);
  if (!file) return digest;
  std::vector<char> chunk(1 << 20);
  uint64_t hash = 0x243F6A8885A308D3ull;
  int64_t total = 0;
  for (;;) {
    int64_t want = static_cast<int64_t>(chunk.size());
    // With `length` 10 the first read asks for 10 bytes, hashed as one word and two single bytes;
    // the next `want` is 0 and ends the loop. A shorter file ends it through `got`.
    if (length >= 0) want = std::min(want, length - total);
    if (want == 0) break;
    file.read(chunk.data(), want);
    int64_t got = file.gcount();
    if (got == 0) break;
    int64_t i = 0;
    for (; i + 8 <= got; i += 8) {
      uint64_t word;
      std::memcpy(&word, chunk.data() + i, 8);
      hash = Mix(hash, word);
    }
    // A chunk holds a multiple of 8 bytes except at the end of what is hashed.
    for (; i < got; ++i) hash = Mix(hash, static_cast<unsigned char>(chunk[i]));
    total += got;
  }
  // Reaching the end sets the fail bit as well, so only bad() tells a read error from a normal
  // end.
  if (file.bad()) return digest;
  digest.size = total;
  // Without the total, a lone byte 1 and an eight-byte little-endian 1 would hash alike.
  digest.hash = Mix(hash, static_cast<uint64_t>(total));
  return digest;
}

std::string ToString(const FileDigest& digest) {
  if (!digest.exists) return "nothing";
  if (digest.size < 0) return "no regular file";
  return std::to_string(digest.size) + " bytes, hash " + std::to_string(digest.hash);
}

void PrintTo(const FileDigest& digest, std::ostream* out) { *out << ToString(digest); }

void PrintTo(const EntryState& state, std::ostream* out) {
  *out << ToString(state.digest) << ", times " << state.modified << " " << state.changed << " "
       << state.accessed;
}

// Does not descend: a subdirectory appears as one name with size -1.
std::map<std::string, FileDigest> DigestsIn(const std::string& dir) {
  std::map<std::string, FileDigest> digests;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    digests[entry.path().filename().string()] = DigestOf(entry.path().string());
  return digests;
}

std::map<std::string, EntryState> StateOf(const std::string& dir) {
  std::map<std::string, EntryState> state;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string path = entry.path().string();
    EntryState& named = state[entry.path().filename().string()];
    // Reading the file can move its access time, so the digest comes first and the times recorded
    // include that.
    named.digest = DigestOf(path);
    ReadTimes(path, &named);
  }
  return state;
}
