/*
 * Builds the input a purge reads, names the command that runs it and picks rows out of its output.
 * MasterOf joins the records RecordOf makes, in the order given and with nothing between them.
 * Files are read and written in binary mode, so those bytes and the configuration's CR LF line
 * ends pass unchanged on any platform.
 */
#include "test_util.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::filesystem::path base = std::filesystem::temp_directory_path();
  // create_directory returns false for a name already taken, so another run's directory is never
  // shared: a new name is tried. After 100 failures of any kind the program aborts.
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

// Errors are dropped, since an exception leaving a destructor would end the test program.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Looks at a symbolic link itself, so one whose target is gone still counts as present.
bool PathExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

MasterRecord RecordOf(const Row& row) {
  MasterRecord record;
  std::string filler = row.text.empty() ? row.code + "/" + row.date : row.text;
  // Repeats the text across the field: "ab" in a width of 5 gives "ababa".
  auto fill = [&](char* field, size_t width, const std::string& text) {
    for (size_t i = 0; i < width; ++i) field[i] = text.empty() ? ' ' : text[i % text.size()];
  };
  // Pads short text with blanks and cuts long text at the width, with no terminating null.
  auto exact = [](char* field, size_t width, const std::string& text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
  };
  fill(record.text1, kText1Width, filler);
  exact(record.code, kCodeWidth, row.code);
  fill(record.text2, kText2Width, filler);
  fill(record.text3, kText3Width, filler);
  fill(record.text4, kText4Width, filler);
  fill(record.text5, kText5Width, filler);
  exact(record.date, kDateWidth, row.date);
  return record;
}

std::string RecordBytes(const MasterRecord& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

std::string MasterOf(const std::vector<Row>& rows) {
  std::string bytes;
  for (const Row& row : rows) bytes += RecordBytes(RecordOf(row));
  return bytes;
}

std::string WriteConfig(const std::string& dir, const std::string& dataDirectory) {
  std::string path = dir + "/SWAPWELL.CFG";
  WriteFile(path, "Swapwell\r\nHead office\r\n1\r\nMON-FRI\r\n0300\r\n" + dataDirectory + "\r\n");
  return path;
}

// A variable set to an empty string counts as unset. The launcher must come first, as the word
// that gets executed.
std::vector<std::string> PurgeCommand() {
  const char* program = std::getenv("SWAPWELL_PURGE_PROGRAM");
  const char* launcher = std::getenv("SWAPWELL_PURGE_LAUNCHER");
  std::vector<std::string> command;
  if (launcher != nullptr && *launcher != '\0') command.push_back(launcher);
  command.push_back(program != nullptr && *program != '\0' ? program : SWAPWELL_PURGE_BINARY);
  return command;
}

std::vector<std::string> FixedClock(const std::string& isoDate) {
  return {"faketime", "-f", isoDate + " 10:00:00"};
}

std::string OutputRow(const std::string& output, int row) {
  std::istringstream lines(output);
  std::string line;
  for (int r = 1; std::getline(lines, line); ++r)
    if (r == row) return line;
  return "";
}

// For "a\nb\n", row 2 starts at offset 2 and gives "b\n"; row 3 starts at the very end and gives
// "".
std::string RowsFrom(const std::string& output, int row) {
  size_t at = 0;
  for (int r = 1; r < row && at != std::string::npos; ++r) {
    at = output.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? "" : output.substr(at);
}

