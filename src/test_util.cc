#include "test_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "swapwell-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path = pattern;
}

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

bool PathExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

MasterRecord RecordOf(const Row& row) {
  MasterRecord record;
  std::string filler = row.text.empty() ? row.code + "/" + row.date : row.text;
  auto fill = [&](char* field, size_t width, const std::string& text) {
    for (size_t i = 0; i < width; ++i) field[i] = text.empty() ? ' ' : text[i % text.size()];
  };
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

ProgramRun RunPurge(const std::vector<std::string>& arguments, const std::string& cwd,
                    const std::vector<std::string>& prefix) {
  std::vector<std::string> command = prefix;
  command.push_back(SWAPWELL_PURGE_BINARY);
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) std::abort();
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  ProgramRun run;
  char chunk[4096];
  ssize_t got;
  while ((got = read(out[0], chunk, sizeof chunk)) > 0) run.output.append(chunk, got);
  close(out[0]);
  int status;
  waitpid(child, &status, 0);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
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

std::string RowsFrom(const std::string& output, int row) {
  size_t at = 0;
  for (int r = 1; r < row && at != std::string::npos; ++r) {
    at = output.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? "" : output.substr(at);
}

void AddToProofSummary(const std::string& line) {
  // One write to a file opened for appending: tests running side by side
  // cannot mix their lines.
  int fd = open(SWAPWELL_PROOF_SUMMARY, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  [[maybe_unused]] ssize_t written = write(fd, text.data(), text.size());
  close(fd);
}
