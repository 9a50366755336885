#include "testing/test_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const char* root = std::getenv("SWAPWELL_TEST_ROOT");
  std::filesystem::path base =
      root != nullptr && *root != '\0' ? root : std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = base / ("swapwell-test-" + std::to_string(random() % 1000000000));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path = candidate.string();
      return;
    }
  }
  std::abort();
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

bool PathExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::map<std::string, FileState> StateOf(const std::string& dir) {
  std::map<std::string, FileState> state;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    state[entry.path().filename().string()] = {ReadBytes(entry.path().string()),
                                               std::filesystem::last_write_time(entry.path())};
  }
  return state;
}

void PrintTo(const FileState& state, std::ostream* out) {
  *out << state.bytes.size() << " bytes, written at "
       << state.written.time_since_epoch().count();
}
