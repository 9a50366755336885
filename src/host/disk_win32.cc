#include "host/disk.h"

#include <windows.h>

#include <algorithm>

#include "host/disk_transfer.h"
#include "host/host_error.h"
#include "host/wide_text_win32.h"

namespace {

bool Fail(std::string* reason, DWORD error = GetLastError()) {
  *reason = SystemReason(static_cast<int>(error));
  return false;
}

// A NUL inside a path would silently name another file.
bool Usable(const std::string& path) { return path.find('\0') == std::string::npos; }

HANDLE Handle(HostFile file) { return reinterpret_cast<HANDLE>(file.handle); }

// ReadFile and WriteFile take at most a DWORD of bytes at a time.
DWORD Largest(int64_t size) { return static_cast<DWORD>(std::min<int64_t>(size, 1 << 30)); }

OVERLAPPED At(int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

bool IsRegularFile(const std::string& path) {
  if (!Usable(path)) return false;
  DWORD attributes = GetFileAttributesW(WideName(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FileLength(const std::string& path, int64_t* length, std::string* reason) {
  if (!Usable(path)) return Fail(reason, ERROR_INVALID_NAME);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WideName(path).c_str(), GetFileExInfoStandard, &data))
    return Fail(reason);
  *length = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

bool RenameFile(const std::string& from, const std::string& to, std::string* reason) {
  if (!Usable(from) || !Usable(to)) return Fail(reason, ERROR_INVALID_NAME);
  // No MOVEFILE_REPLACE_EXISTING: a file under the new name makes the move
  // fail (ERROR_ALREADY_EXISTS) and both files stay as they were.
  if (!MoveFileExW(WideName(from).c_str(), WideName(to).c_str(), 0)) return Fail(reason);
  return true;
}

bool CreateNewFile(const std::string& path, HostFile* file, std::string* reason) {
  if (!Usable(path)) return Fail(reason, ERROR_INVALID_NAME);
  HANDLE handle = CreateFileW(WideName(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail(reason);
  file->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

bool RemoveFile(const std::string& path, std::string* reason) {
  if (!Usable(path)) return Fail(reason, ERROR_INVALID_NAME);
  if (!DeleteFileW(WideName(path).c_str())) return Fail(reason);
  return true;
}

bool SyncDirectoryOf(const std::string&, std::string*) {
  // Windows has no call that flushes a directory: its file systems commit
  // a name made, moved or removed through their own journal, and
  // FlushFileBuffers on the new master (SyncFile) has already put its data
  // on the disk. So there is nothing left to do here.
  return true;
}

bool OpenFile(const std::string& path, OpenMode mode, HostFile* file,
              std::string* reason) {
  if (!Usable(path)) return Fail(reason, ERROR_INVALID_NAME);
  DWORD access = mode == OpenMode::kReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // Others may read the file meanwhile, but not write, move or delete it.
  HANDLE handle = CreateFileW(WideName(path).c_str(), access, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail(reason);
  file->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

int64_t ReadOnceAt(HostFile file, char* buffer, int64_t size, int64_t offset,
                   std::string* reason) {
  OVERLAPPED at = At(offset);
  DWORD got = 0;
  if (ReadFile(Handle(file), buffer, Largest(size), &got, &at)) return got;
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  return Fail(reason), -1;
}

int64_t WriteOnceAt(HostFile file, const char* buffer, int64_t size, int64_t offset,
                    std::string* reason) {
  OVERLAPPED at = At(offset);
  DWORD put = 0;
  if (!WriteFile(Handle(file), buffer, Largest(size), &put, &at)) return Fail(reason), -1;
  if (put == 0) return Fail(reason, ERROR_WRITE_FAULT), -1;
  return put;
}

// Windows has no call that starts writing a range without waiting for it;
// FlushFileBuffers at the end writes everything.
void StartWriteBack(HostFile, int64_t, int64_t) {}

bool SyncFile(HostFile file, std::string* reason) {
  if (!FlushFileBuffers(Handle(file))) return Fail(reason);
  return true;
}

bool CloseFile(HostFile* file, std::string* reason) {
  HANDLE handle = Handle(*file);
  file->handle = -1;
  if (!CloseHandle(handle)) return Fail(reason);
  return true;
}
