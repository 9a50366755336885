#include "host/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

std::string pending;

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t put = write(fd, text.data(), text.size());
    if (put <= 0) return;  // the screen is gone; the run itself goes on
    text.remove_prefix(put);
  }
}

constexpr char kResetAttributes[] = "\x1b[0m";

}  // namespace

OutputKind FindOutputKind() {
  if (isatty(STDOUT_FILENO) != 1) return OutputKind::kNoTerminal;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::string_view(term) == "dumb")
    return OutputKind::kPlainTerminal;
  winsize window{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 && window.ws_row > 0 &&
      (window.ws_col < 80 || window.ws_row < 25))
    return OutputKind::kPlainTerminal;
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour != nullptr && *noColour != '\0') return OutputKind::kScreenWithoutColour;
  return OutputKind::kScreen;
}

void TerminalClear() { pending += "\x1b[H\x1b[2J"; }

void TerminalLocate(int row, int column) {
  pending += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

void TerminalSetColour(int colour) {
  if (colour == kTerminalColour) {
    pending += "\x1b[39m";
    return;
  }
  // The PC palette counts blue, green, cyan, red; ANSI counts red, green,
  // yellow, blue. The upper eight are the bright set, SGR 90-97.
  static constexpr int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int base = colour >= 8 ? 90 : 30;
  pending += "\x1b[" + std::to_string(base + kAnsiOrder[colour & 7]) + "m";
}

void TerminalWrite(std::string_view utf8) { pending += utf8; }

void TerminalFlush() {
  WriteAll(STDOUT_FILENO, pending);
  pending.clear();
}

void TerminalRestore() {
  pending += kResetAttributes;
  TerminalFlush();
}

void TerminalRestoreAtOnce() {
  // A terminal that is gone keeps no attributes to put back.
  ssize_t written = write(STDOUT_FILENO, kResetAttributes, sizeof kResetAttributes - 1);
  (void)written;
}

void WritePlainOutput(std::string_view text) {
  // A reader that went away must not end the purge half-way.
  signal(SIGPIPE, SIG_IGN);
  WriteAll(STDOUT_FILENO, text);
}

void WriteErrorOutput(std::string_view text) {
  // Nor end a stop with a signal in place of its exit status.
  signal(SIGPIPE, SIG_IGN);
  WriteAll(STDERR_FILENO, text);
}

bool ErrorIsTheOutputTerminal() {
  struct stat output, error;
  return isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1 &&
         fstat(STDOUT_FILENO, &output) == 0 && fstat(STDERR_FILENO, &error) == 0 &&
         output.st_rdev == error.st_rdev;
}

bool IsJournalStream(StandardStream stream) {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (named == nullptr) return false;
  char* end;
  unsigned long long device = std::strtoull(named, &end, 10);
  if (end == named || *end != ':') return false;
  const char* inodeText = end + 1;
  unsigned long long inode = std::strtoull(inodeText, &end, 10);
  if (end == inodeText || *end != '\0') return false;
  struct stat found;
  int fd = stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  return fstat(fd, &found) == 0 && found.st_dev == device && found.st_ino == inode;
}
