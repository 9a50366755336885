// Linux's data directory lock and the processes seen through /proc: the
// purge that holds a directory's lock, and those that hold a file open.

#include "host/disk.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "host/disk_linux.h"

namespace {

bool SameEntity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A process's name (the name of the program it runs, as the host keeps
// it: its first 15 bytes), or "" where it is gone.
std::string NameOfProcess(const std::string& process) {
  char name[32] = "";
  FILE* comm = fopen((process + "/comm").c_str(), "re");
  if (comm == nullptr) return "";
  if (fgets(name, sizeof name, comm) == nullptr) name[0] = '\0';
  fclose(comm);
  return name;
}

// Whether process `pid` runs a program of this one's name and holds
// `directory` open. Its name, not its executable: a purge being upgraded
// runs the old file, and one that is ending has given up its executable
// (while it still holds its descriptors, the lock among them). False where
// the host does not let this process look (another user's process, a /proc
// that hides it).
bool RunsThisProgramOn(long pid, const struct stat& directory) {
  std::string process = "/proc/" + std::to_string(pid);
  std::string name = NameOfProcess(process);
  if (name.empty() || name != NameOfProcess("/proc/self")) return false;
  DIR* descriptors = opendir((process + "/fd").c_str());
  if (descriptors == nullptr) return false;
  bool holds = false;
  while (dirent* entry = readdir(descriptors)) {
    struct stat held;
    if (entry->d_name[0] != '.' && stat((process + "/fd/" + entry->d_name).c_str(), &held) == 0 &&
        S_ISDIR(held.st_mode) && SameEntity(held, directory)) {
      holds = true;
      break;
    }
  }
  closedir(descriptors);
  return holds;
}

}  // namespace

DirectoryLock LockDirectory(const std::string& path, HostDirectory* directory,
                            std::string* reason) {
  if (!Usable(path)) return DirectoryLock::kNoDirectory;  // no such name can exist
  // Held open until the process ends, which releases the lock.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG)
      return DirectoryLock::kNoDirectory;
    return Fail(reason), DirectoryLock::kFailed;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return DirectoryLock::kHeldByAnother;
    // A file system that cannot lock (ENOLCK, EOPNOTSUPP) is no sign of
    // another purge: its reason goes into the report.
    if (errno != EINTR) return Fail(reason), DirectoryLock::kFailed;
  }
  directory->handle = fd;
  return DirectoryLock::kLocked;
}

bool HeldByAnotherPurge(const std::string& path) {
  struct stat directory;
  if (!Usable(path) || stat(path.c_str(), &directory) != 0) return false;
  FILE* locks = fopen("/proc/locks", "re");
  if (locks == nullptr) return false;
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the holder's PID
  // and the file's device and inode. A waiter's line has "->" before
  // FLOCK. The device is the file system's own, which stat may not give
  // (a btrfs subvolume): the holder's open directory confirms it.
  char line[512];
  bool found = false;
  while (!found && fgets(line, sizeof line, locks) != nullptr) {
    char kind[16];
    long pid;
    unsigned major, minor;
    unsigned long long inode;
    if (sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &major, &minor, &inode) != 5)
      continue;
    found = strcmp(kind, "FLOCK") == 0 && inode == directory.st_ino && pid > 0 &&
            RunsThisProgramOn(pid, directory);
  }
  fclose(locks);
  return found;
}

std::vector<HoldingProcess> ProcessesHolding(const HostDirectory& directory,
                                             const std::string& path) {
  std::vector<HoldingProcess> holders;
  Entry entry = EntryOf(directory, path);
  struct stat file;
  if (!Usable(path) || fstatat(entry.directory, entry.name.c_str(), &file, 0) != 0) return holders;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return holders;
  long self = getpid();
  while (dirent* process = readdir(processes)) {
    char* end = nullptr;
    long pid = strtol(process->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    std::string folder = std::string("/proc/") + process->d_name;
    DIR* descriptors = opendir((folder + "/fd").c_str());
    if (descriptors == nullptr) continue;  // gone, or not this runner's to look at
    bool holds = false;
    for (dirent* descriptor; !holds && (descriptor = readdir(descriptors)) != nullptr;) {
      struct stat held;
      holds = descriptor->d_name[0] != '.' &&
              stat((folder + "/fd/" + descriptor->d_name).c_str(), &held) == 0 &&
              SameEntity(held, file);
    }
    closedir(descriptors);
    if (!holds) continue;
    std::string name = NameOfProcess(folder);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    holders.push_back({pid, name});
  }
  closedir(processes);
  std::sort(holders.begin(), holders.end(),
            [](const HoldingProcess& a, const HoldingProcess& b) { return a.id < b.id; });
  return holders;
}
