// A test tool, never linked into the program: the block device logger of
// testing/block_log.h, a FUSE file system of two files, the device (an
// image served with what was written to it) and the control file that takes
// the logger's commands. Single-threaded, so that each request is handled
// alone and in the order the kernel sent it: the log's order is the order
// in which the loop device's writes and flushes reached it.
//
//   swapwell-block-logger IMAGE LOG SCRATCH MOUNTPOINT
//
// Until told to record, writes go into IMAGE itself; from then on IMAGE is
// never written again. Runs in the foreground until MOUNTPOINT is
// unmounted; exits 1 on a failed call, having said which.

#define FUSE_USE_VERSION 35

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <linux/falloc.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "testing/block_log.h"

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  std::fprintf(stderr, "swapwell-block-logger: %s %s: %s\n", what.c_str(), path.c_str(),
               strerror(errno));
  std::exit(1);
}

// Where a run of the device's bytes is served from: a file at an offset,
// or zeros.
struct Piece {
  int64_t end;
  int fd;  // -1 for zeros
  int64_t at;
};

enum class Mode { kThrough, kRecording, kScratch };

struct Logger {
  std::string imagePath, logPath, scratchPath;
  int image = -1, log = -1, scratch = -1;
  int64_t size = 0;
  int64_t logEnd = 0, scratchEnd = 0;
  Mode mode = Mode::kThrough;
  std::map<int64_t, Piece> overlay;  // by start; no two overlap; the rest is the image's
  std::vector<BlockLogEntry> entries;
  std::vector<int64_t> dataAt;  // each entry's bytes in the log
};
Logger logger;

void Append(int fd, int64_t* end, const void* bytes, int64_t length, const std::string& path) {
  if (pwrite(fd, bytes, length, *end) != length) Fail("write", path);
  *end += length;
}

// Serves [start, end) from `fd` at `at` (zeros for -1), over whatever the
// overlay served there before.
void Lay(int64_t start, int64_t end, int fd, int64_t at) {
  std::map<int64_t, Piece>& overlay = logger.overlay;
  auto shifted = [](Piece piece, int64_t by) {
    if (piece.fd >= 0) piece.at += by;
    return piece;
  };
  auto it = overlay.lower_bound(start);
  if (it != overlay.begin()) {
    auto before = std::prev(it);
    if (before->second.end > start) {
      Piece whole = before->second;
      before->second.end = start;
      if (whole.end > end) overlay[end] = shifted(whole, end - before->first);
    }
  }
  it = overlay.lower_bound(start);
  while (it != overlay.end() && it->first < end) {
    if (it->second.end > end) {
      Piece tail = shifted(it->second, end - it->first);
      overlay.erase(it);
      overlay[end] = tail;
      break;
    }
    it = overlay.erase(it);
  }
  overlay[start] = {end, fd, at};
}

void ReadFrom(int fd, char* into, int64_t length, int64_t at, const std::string& path) {
  if (fd < 0) {
    memset(into, 0, length);
    return;
  }
  int64_t done = 0;
  while (done < length) {
    ssize_t got = pread(fd, into + done, length - done, at + done);
    if (got < 0) Fail("read", path);
    if (got == 0) {  // past the image's end as written: a sparse tail
      memset(into + done, 0, length - done);
      return;
    }
    done += got;
  }
}

void ReadDevice(char* into, int64_t length, int64_t offset) {
  int64_t position = offset, end = offset + length;
  auto it = logger.overlay.upper_bound(position);
  if (it != logger.overlay.begin()) --it;
  while (position < end) {
    while (it != logger.overlay.end() && it->second.end <= position) ++it;
    int64_t next = it == logger.overlay.end() ? end : std::min(end, it->first);
    if (next > position) {  // the image's own bytes
      ReadFrom(logger.image, into + (position - offset), next - position, position,
               logger.imagePath);
      position = next;
      continue;
    }
    int64_t pieceEnd = std::min(end, it->second.end);
    const Piece& piece = it->second;
    ReadFrom(piece.fd, into + (position - offset), pieceEnd - position,
             piece.fd < 0 ? 0 : piece.at + (position - it->first),
             piece.fd == logger.log ? logger.logPath : logger.scratchPath);
    position = pieceEnd;
  }
}

void Log(BlockLogKind kind, int64_t offset, int64_t length, const char* bytes) {
  BlockLogEntry entry = {kind, 0, offset, length};
  Append(logger.log, &logger.logEnd, &entry, sizeof entry, logger.logPath);
  logger.entries.push_back(entry);
  logger.dataAt.push_back(logger.logEnd);
  if (bytes != nullptr) Append(logger.log, &logger.logEnd, bytes, length, logger.logPath);
}

// A write, or a range zeroed when `bytes` is null.
void WriteDevice(const char* bytes, int64_t length, int64_t offset) {
  switch (logger.mode) {
    case Mode::kThrough:
      if (bytes == nullptr) {
        if (fallocate(logger.image, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) !=
            0)
          Fail("punch a hole in", logger.imagePath);
      } else if (pwrite(logger.image, bytes, length, offset) != length) {
        Fail("write", logger.imagePath);
      }
      break;
    case Mode::kRecording:
      Log(bytes == nullptr ? BlockLogKind::kZeros : BlockLogKind::kWrite, offset, length, bytes);
      Lay(offset, offset + length, bytes == nullptr ? -1 : logger.log,
          bytes == nullptr ? 0 : logger.dataAt.back());
      break;
    case Mode::kScratch:
      if (bytes == nullptr) {
        Lay(offset, offset + length, -1, 0);
      } else {
        Lay(offset, offset + length, logger.scratch, logger.scratchEnd);
        Append(logger.scratch, &logger.scratchEnd, bytes, length, logger.scratchPath);
      }
      break;
  }
}

// The state a replay file names, in place of whatever was served.
int Replay(const std::string& writesPath) {
  std::ifstream writes(writesPath);
  if (!writes) return -ENOENT;
  logger.overlay.clear();
  logger.scratchEnd = 0;
  if (ftruncate(logger.scratch, 0) != 0) Fail("truncate", logger.scratchPath);
  logger.mode = Mode::kScratch;
  size_t index = 0;
  int64_t bytes = 0;
  while (writes >> index >> bytes) {
    if (index >= logger.entries.size()) return -EINVAL;
    const BlockLogEntry& entry = logger.entries[index];
    bool lands = entry.kind == BlockLogKind::kWrite || entry.kind == BlockLogKind::kZeros;
    if (!lands || bytes <= 0 || bytes > entry.length) return -EINVAL;
    Lay(entry.offset, entry.offset + bytes, entry.kind == BlockLogKind::kZeros ? -1 : logger.log,
        logger.dataAt[index]);
  }
  return writes.eof() ? 0 : -EINVAL;
}

int Command(const std::string& text) {
  if (text == kRecordCommand && logger.mode == Mode::kThrough) {
    if (fsync(logger.image) != 0) Fail("flush", logger.imagePath);
    logger.mode = Mode::kRecording;
    return 0;
  }
  if (text == kMarkCommand && logger.mode == Mode::kRecording) {
    Log(BlockLogKind::kMark, 0, 0, nullptr);
    return 0;
  }
  if (text == kStopCommand && logger.mode == Mode::kRecording) {
    logger.mode = Mode::kScratch;
    return 0;
  }
  if (text.starts_with(kReplayCommand) && logger.mode == Mode::kScratch)
    return Replay(text.substr(sizeof kReplayCommand - 1));
  return -EINVAL;
}

enum class Node { kNone, kRoot, kDevice, kControl };
Node NodeOf(const char* path) {
  if (strcmp(path, "/") == 0) return Node::kRoot;
  if (path[0] == '/' && strcmp(path + 1, kBlockDevice) == 0) return Node::kDevice;
  if (path[0] == '/' && strcmp(path + 1, kBlockControl) == 0) return Node::kControl;
  return Node::kNone;
}

int GetAttributes(const char* path, struct stat* status, fuse_file_info*) {
  *status = {};
  switch (NodeOf(path)) {
    case Node::kRoot: status->st_mode = S_IFDIR | 0755, status->st_nlink = 2; return 0;
    case Node::kDevice: status->st_mode = S_IFREG | 0600, status->st_size = logger.size; break;
    case Node::kControl: status->st_mode = S_IFREG | 0200; break;
    case Node::kNone: return -ENOENT;
  }
  status->st_nlink = 1;
  return 0;
}

int ListDirectory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                  fuse_readdir_flags) {
  if (NodeOf(path) != Node::kRoot) return -ENOTDIR;
  for (const char* name : {".", "..", kBlockDevice, kBlockControl})
    fill(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int Open(const char* path, fuse_file_info* file) {
  Node node = NodeOf(path);
  if (node != Node::kDevice && node != Node::kControl) return -ENOENT;
  // No cache in the kernel: every read and write comes here, in order.
  file->direct_io = 1;
  file->keep_cache = 0;
  return 0;
}

int Read(const char* path, char* buffer, size_t length, off_t offset, fuse_file_info*) {
  if (NodeOf(path) != Node::kDevice) return -EINVAL;
  if (offset >= logger.size) return 0;
  int64_t count = std::min<int64_t>(length, logger.size - offset);
  ReadDevice(buffer, count, offset);
  return static_cast<int>(count);
}

int Write(const char* path, const char* bytes, size_t length, off_t offset, fuse_file_info*) {
  Node node = NodeOf(path);
  if (node == Node::kControl) {
    std::string text(bytes, length);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    int refused = Command(text);
    return refused != 0 ? refused : static_cast<int>(length);
  }
  if (node != Node::kDevice) return -EINVAL;
  if (offset < 0 || offset + static_cast<int64_t>(length) > logger.size) return -ENOSPC;
  WriteDevice(bytes, static_cast<int64_t>(length), offset);
  return static_cast<int>(length);
}

int Flush(const char* path, int, fuse_file_info*) {
  if (NodeOf(path) == Node::kDevice && logger.mode == Mode::kRecording)
    Log(BlockLogKind::kFlush, 0, 0, nullptr);
  return 0;
}

// The loop device's discard and zeroing: the range reads as zeros after.
int Allocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info*) {
  if (NodeOf(path) != Node::kDevice) return -EOPNOTSUPP;
  if ((mode & FALLOC_FL_KEEP_SIZE) == 0 ||
      (mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) == 0)
    return -EOPNOTSUPP;
  if (offset < 0 || offset + length > logger.size) return -EINVAL;
  WriteDevice(nullptr, length, offset);
  return 0;
}

int Truncate(const char*, off_t, fuse_file_info*) { return -EPERM; }

// The kernel's writes of up to a MiB in one request.
void* Start(fuse_conn_info* connection, fuse_config*) {
  connection->max_write = 1 << 20;
  return nullptr;
}

int OpenOrFail(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) Fail("open", path);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: swapwell-block-logger IMAGE LOG SCRATCH MOUNTPOINT\n");
    return 2;
  }
  logger.imagePath = argv[1];
  logger.logPath = argv[2];
  logger.scratchPath = argv[3];
  logger.image = OpenOrFail(logger.imagePath, O_RDWR);
  logger.log = OpenOrFail(logger.logPath, O_RDWR | O_CREAT | O_TRUNC);
  logger.scratch = OpenOrFail(logger.scratchPath, O_RDWR | O_CREAT | O_TRUNC);
  struct stat status;
  if (fstat(logger.image, &status) != 0) Fail("look at", logger.imagePath);
  logger.size = status.st_size;

  fuse_operations operations = {};
  operations.getattr = GetAttributes;
  operations.readdir = ListDirectory;
  operations.open = Open;
  operations.read = Read;
  operations.write = Write;
  operations.fsync = Flush;
  operations.fallocate = Allocate;
  operations.truncate = Truncate;
  operations.init = Start;
  // In the foreground, one thread.
  std::vector<std::string> arguments = {argv[0], "-f", "-s", "-o", "fsname=swapwell-block-log",
                                        argv[4]};
  std::vector<char*> pointers;
  pointers.reserve(arguments.size());
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  return fuse_main(static_cast<int>(pointers.size()), pointers.data(), &operations, nullptr);
}
