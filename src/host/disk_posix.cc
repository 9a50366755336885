#include "host/disk.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/disk_transfer.h"
#include "host/host_error.h"

namespace {

bool Fail(std::string* reason, int errorNumber = errno) {
  *reason = SystemReason(errorNumber);
  return false;
}

// A NUL inside a path would silently name another file.
bool Usable(const std::string& path) { return path.find('\0') == std::string::npos; }

int Descriptor(HostFile file) { return static_cast<int>(file.handle); }

}  // namespace

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return Usable(path) && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FileLength(const std::string& path, int64_t* length, std::string* reason) {
  struct stat info;
  if (!Usable(path)) return Fail(reason, EINVAL);
  if (stat(path.c_str(), &info) != 0) return Fail(reason);
  *length = info.st_size;
  return true;
}

bool RenameFile(const std::string& from, const std::string& to, std::string* reason) {
  if (!Usable(from) || !Usable(to)) return Fail(reason, EINVAL);
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return Fail(reason);
  // A file system without that flag: the caller has just found `to` free.
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  return Fail(reason);
}

bool CreateNewFile(const std::string& path, HostFile* file, std::string* reason) {
  if (!Usable(path)) return Fail(reason, EINVAL);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(reason);
  file->handle = fd;
  return true;
}

bool RemoveFile(const std::string& path, std::string* reason) {
  if (!Usable(path)) return Fail(reason, EINVAL);
  if (unlink(path.c_str()) != 0) return Fail(reason);
  return true;
}

bool SyncDirectoryOf(const std::string& path, std::string* reason) {
  size_t slash = path.rfind('/');
  std::string directory =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(reason);
  if (fsync(fd) != 0) {
    int error = errno;
    close(fd);
    return Fail(reason, error);
  }
  if (close(fd) != 0) return Fail(reason);
  return true;
}

bool OpenFile(const std::string& path, OpenMode mode, HostFile* file,
              std::string* reason) {
  if (!Usable(path)) return Fail(reason, EINVAL);
  int flags = (mode == OpenMode::kReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  int fd = open(path.c_str(), flags);
  if (fd < 0) return Fail(reason);
  file->handle = fd;
  return true;
}

int64_t ReadOnceAt(HostFile file, char* buffer, int64_t size, int64_t offset,
                   std::string* reason) {
  for (;;) {
    ssize_t got = pread(Descriptor(file), buffer, size, offset);
    if (got >= 0) return got;
    if (errno != EINTR) return Fail(reason), -1;
  }
}

int64_t WriteOnceAt(HostFile file, const char* buffer, int64_t size, int64_t offset,
                    std::string* reason) {
  for (;;) {
    ssize_t put = pwrite(Descriptor(file), buffer, size, offset);
    if (put > 0) return put;
    if (put == 0) return Fail(reason, EIO), -1;
    if (errno != EINTR) return Fail(reason), -1;
  }
}

void StartWriteBack(HostFile file, int64_t offset, int64_t size) {
  sync_file_range(Descriptor(file), offset, size, SYNC_FILE_RANGE_WRITE);
}

bool SyncFile(HostFile file, std::string* reason) {
  if (fsync(Descriptor(file)) != 0) return Fail(reason);
  return true;
}

bool CloseFile(HostFile* file, std::string* reason) {
  int fd = Descriptor(*file);
  file->handle = -1;
  if (close(fd) != 0) return Fail(reason);
  return true;
}
