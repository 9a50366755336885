/*
 * Sets up the block devices and file systems on which a run's writes are logged and replayed.
 * BlockLogger starts a separate program that mounts a directory, waits for its device to appear
 * there, and steers it by writing commands to a control file. LoopDevice turns a file into a block
 * device, and MakeFileSystem, MountFileSystem, FlushFileSystem and UnmountFileSystem cover a file
 * system's life from image to unmount. The constructors leave the reason for a failure in
 * `failure`, to be read before the object is used; the free functions return theirs as text.
 */
#include "testing/logged_device.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/purge_runs_posix.h"
#include "testing/test_files.h"

namespace {

// Reads errno, so it must be called before another system call can change it.
std::string Failed(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + strerror(errno);
}

// A true answer also reaps the child. Asking again about the same pid would give false, as waitpid
// then fails, so callers stop at the first true.
bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

BlockLogger::BlockLogger(const std::string& image, const std::string& workDir)
    : dir(workDir), mount(workDir + "/logger"), log(workDir + "/block-log") {
  std::filesystem::create_directories(mount);
  std::string scratch = dir + "/scratch";
  pid = fork();
  if (pid == 0) {
    execl(SWAPWELL_BLOCK_LOGGER, SWAPWELL_BLOCK_LOGGER, image.c_str(), log.c_str(), scratch.c_str(),
          mount.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit ends the child without running the exit handlers or
    // flushing the buffers it copied from the test; the parent then sees a logger that ended
    // early.
    _exit(127);
  }
  if (pid < 0) {
    failure = Failed("start", SWAPWELL_BLOCK_LOGGER);
    return;
  }
  struct stat status;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (stat(Device().c_str(), &status) != 0) {
    if (Exited(pid)) {
      // The child is reaped, so its pid may be reused; -1 makes the destructor leave it alone.
      // After the timeout below, pid is kept, so that the destructor still ends the logger.
      pid = -1;
      failure = "the logger ended before it mounted " + mount;
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      failure = "the logger did not mount " + mount + " within 10 s";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

BlockLogger::~BlockLogger() {
  // This return also keeps -1 away from kill, which would take it to mean every process it may
  // signal.
  if (pid < 0) return;
  // A loop device still over the device file would keep the mount busy: let
  // it go lazily, and the logger with it.
  if (umount2(mount.c_str(), MNT_DETACH) != 0) kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Exited(pid)) {
    if (std::chrono::steady_clock::now() > deadline) {
      // SIGKILL can't be ignored, and the blocking waitpid after it keeps the child from staying a
      // zombie.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool BlockLogger::Command(const std::string& text, std::string* why) const {
  std::string control = mount + "/" + kBlockControl;
  int fd = open(control.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = Failed("open", control);
    return false;
  }
  // The command has to go out in a single write, so a short count is a failure too.
  bool done = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!done) *why = Failed("write \"" + text + "\" to", control);
  close(fd);
  return done;
}

bool BlockLogger::Replay(const std::vector<LoggedEntry>& logged, const ReplayState& state,
                         std::string* why) const {
  std::string writesFile = dir + "/replay-state";
  // The list of writes travels in a file, and the command carries only its path, which keeps the
  // control write short.
  WriteBytes(writesFile, StateWritesText(logged, state));
  return Command(kReplayCommand + writesFile, why);
}

// Tries up to 20 free devices and sets `path` only once one is configured, so `path` stays unset
// on failure.
LoopDevice::LoopDevice(const std::string& file) {
  int backing = open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (backing < 0) {
    failure = Failed("open", file);
    return;
  }
  int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) failure = Failed("open", "/dev/loop-control");
  // Another process may take the free device first: then the next.
  for (int tries = 0; control >= 0 && tries < 20 && path.empty(); ++tries) {
    int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) {
      failure = Failed("find a free loop device through", "/dev/loop-control");
      break;
    }
    std::string candidate = "/dev/loop" + std::to_string(number);
    fd = open(candidate.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      failure = Failed("open", candidate);
      break;
    }
    loop_config config = {};
    config.fd = static_cast<uint32_t>(backing);
    config.block_size = 512;
    // With autoclear the kernel detaches the device at its last close, so `fd` must stay open for
    // as long as the device is needed. Direct I/O spares the backing file a second copy in the
    // page cache.
    config.info.lo_flags = LO_FLAGS_DIRECT_IO | LO_FLAGS_AUTOCLEAR;
    if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
      path = candidate;
      // An earlier try that lost its device to another process may have left a reason here.
      failure.clear();
    } else {
      failure = Failed("set up", candidate + " over " + file);
      close(fd);
      fd = -1;
      if (errno != EBUSY) break;
    }
  }
  if (control >= 0) close(control);
  // The configured device holds its own reference to the file, so this descriptor can go.
  close(backing);
}

LoopDevice::~LoopDevice() {
  if (fd >= 0) close(fd);
}

// Gives a pointer into a static table, valid until the program exits, or null for an unknown name.
// Each superblock range runs from its first byte to the one after its last: ext4's is 1024 to
// 2048, btrfs's first 65536 to 69632.
const BlockFileSystem* BlockFileSystemNamed(const std::string& name) {
  // ext4 in 4 KiB blocks, its inode tables written by mkfs (no thread that
  // zeroes them later, while a run is logged), its superblock the 1 KiB
  // after the first; xfs and btrfs at about the least they make, xfs's
  // superblock one sector, btrfs's 4 KiB at 64 KiB with a copy at 64 MiB.
  static const BlockFileSystem kinds[] = {
      {"ext4",
       64 << 20,
       {"mkfs.ext4", "-q", "-F", "-b", "4096", "-E", "lazy_itable_init=0,lazy_journal_init=0"},
       "data=ordered",
       {{1 << 10, 2 << 10}}},
      {"xfs", 300 << 20, {"mkfs.xfs", "-q", "-f"}, ""},
      {"btrfs",
       256 << 20,
       {"mkfs.btrfs", "-q", "-f"},
       "",
       {{64 << 10, (64 << 10) + 4096}, {64 << 20, (64 << 20) + 4096}}},
  };
  for (const BlockFileSystem& kind : kinds)
    if (kind.name == name) return &kind;
  return nullptr;
}

std::string MakeFileSystem(const BlockFileSystem& kind, const std::string& image) {
  int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Failed("create", image);
  // ftruncate sets the length without writing data, so the image starts sparse and reads as zeros.
  bool sized = ftruncate(fd, kind.imageBytes) == 0;
  // The reason is taken before close, which could change errno.
  std::string why = sized ? "" : Failed("size", image);
  close(fd);
  if (!sized) return why;
  std::vector<std::string> command = kind.make;
  command.push_back(image);
  ProgramRun made = RunCommand(command, std::filesystem::path(image).parent_path());
  if (made.exitStatus != 0)
    return command[0] + " exited with " + std::to_string(made.exitStatus) + ": " + made.output +
           made.errorOutput;
  return "";
}

std::string MountFileSystem(const BlockFileSystem& kind, const std::string& device,
                            const std::string& dir) {
  // The table's name doubles as the file system type that mount expects.
  if (mount(device.c_str(), dir.c_str(), kind.name.c_str(), 0, kind.options.c_str()) != 0)
    return Failed("mount " + kind.name + " of " + device + " on", dir);
  return "";
}

std::string UnmountFileSystem(const std::string& dir) {
  // A process of the run may still be letting go of a file.
  for (int tries = 0; tries < 100; ++tries) {
    // Only EBUSY is worth another try: 100 tries 10 ms apart wait about a second.
    if (umount2(dir.c_str(), 0) == 0) return "";
    if (errno != EBUSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string why = Failed("unmount", dir);
  // The lazy unmount clears the directory for what follows, but the failure is still returned,
  // since the file system may live on until its last user lets go.
  umount2(dir.c_str(), MNT_DETACH);
  return why;
}

std::string FlushFileSystem(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed("open", dir);
  // syncfs writes out the whole file system that holds the directory, not just the directory, and
  // leaves it mounted.
  std::string why = syncfs(fd) == 0 ? "" : Failed("flush the file system of", dir);
  close(fd);
  return why;
}
