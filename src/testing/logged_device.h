#pragma once

// A file system on a block device whose writes and flushes are logged
// (block_log.h), for root in a mount namespace of its own (cmake/run-block-
// replay): the logger over an image, a loop device over the logger's
// device file, and the file system made, mounted and unmounted on it.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/block_log.h"

// The logger started over `image`, mounted on dir/logger, its log
// dir/block-log; unmounted when this goes, which ends it.
struct BlockLogger {
  BlockLogger(const std::string& image, const std::string& dir);
  ~BlockLogger();
  BlockLogger(const BlockLogger&) = delete;
  BlockLogger& operator=(const BlockLogger&) = delete;

  std::string Device() const { return mount + "/" + kBlockDevice; }
  // A command of block_log.h; false, with the reason in `why`, if refused.
  bool Command(const std::string& text, std::string* why) const;
  // Serves `state` of `log`, which this logger recorded.
  bool Replay(const std::vector<LoggedEntry>& logged, const ReplayState& state,
              std::string* why) const;

  std::string dir, mount, log;
  pid_t pid = -1;
  std::string failure;  // why it did not start; "" when it did
};

// A loop device in direct I/O over `file`, which the kernel detaches once
// nothing holds it: the file system's last unmount, or this process's end
// when nothing is mounted on it.
struct LoopDevice {
  explicit LoopDevice(const std::string& file);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  std::string path;     // /dev/loopN, "" when not set up
  std::string failure;  // why not
  int fd = -1;
};

// The file systems made on the logged device: a small image each, sparse,
// made afresh.
struct BlockFileSystem {
  std::string name;  // the kind for mount(2): ext4, xfs, btrfs
  int64_t imageBytes;
  std::vector<std::string> make;  // the command, to which the image's path is added
  std::string options;            // mount(2)'s data
  // What the file system reads back whole or not at all, so that a power
  // cut never tears it: its superblock, checksummed, a torn one refused at
  // mount (and btrfs's copies of it).
  std::vector<WholeBytes> whole = {};
};
// nullptr for a kind not made here.
const BlockFileSystem* BlockFileSystemNamed(const std::string& name);

// Makes the file system in a new sparse image at `image`; "" or why not.
std::string MakeFileSystem(const BlockFileSystem& kind, const std::string& image);

// Mounts the file system on `device` at `dir`; "" or why not (the kernel's
// reason and the last lines it logged).
std::string MountFileSystem(const BlockFileSystem& kind, const std::string& device,
                            const std::string& dir);
// "" or why not.
std::string UnmountFileSystem(const std::string& dir);
// Everything of the file system at `dir` on its device (syncfs); "" or why not.
std::string FlushFileSystem(const std::string& dir);
