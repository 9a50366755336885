// Windows' disk, but for the calls of the table (disk_calls_win32.cc).

#include "host/disk.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "host/disk_win32.h"
#include "host/host_path.h"
#include "host/wide_text_win32.h"

namespace {

std::wstring FullPath(const std::wstring& path) {
  DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(length, L'\0');
  length = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  if (length == 0 || length >= full.size()) return path;
  full.resize(length);
  return full;
}

// The owner a file made by this process gets.
bool IsNewFilesOwner(PSID owner) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenOwner, nullptr, 0, &size);
  std::vector<char> buffer(size);
  bool same = size > 0 && GetTokenInformation(token, TokenOwner, buffer.data(), size, &size) &&
              EqualSid(reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner, owner);
  CloseHandle(token);
  return same;
}

// The privilege to give a file any owner, where the process holds it.
bool EnableRestorePrivilege() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return false;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool enabled =
      LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &privileges.Privileges[0].Luid) &&
      AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
      GetLastError() == ERROR_SUCCESS;  // not ERROR_NOT_ALL_ASSIGNED
  CloseHandle(token);
  return enabled;
}

}  // namespace

std::string SystemReason(DWORD code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0) return "system error " + std::to_string(code);
  std::wstring message(text, length);
  LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  return Utf8Of(message);
}

bool RenameHeldFile(HANDLE file, const std::string& to, bool replace) {
  std::wstring target = FullPath(WideName(to));
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), rename->FileName);
  return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size()));
}

// The configuration's paths are Windows' own: the file calls read drive
// letters and backslashes and match names in any letter case.
std::string HostPathFor(const std::string& written) { return written; }

std::string AbsoluteHostPath(const std::string& hostPath) {
  if (!Usable(hostPath)) return hostPath;
  std::wstring full = FullPath(WideName(hostPath));
  // "C:\" keeps its backslash.
  if (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return Utf8Of(full);
}

bool IsRelativeHostPath(const std::string& hostPath) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  bool drive = hostPath.size() >= 3 && hostPath[1] == ':' && separator(hostPath[2]);
  bool share = hostPath.size() >= 2 && separator(hostPath[0]) && separator(hostPath[1]);
  return !drive && !share;
}

bool IsRegularFile(const std::string& path) {
  if (!Usable(path)) return false;
  DWORD attributes = GetFileAttributesW(WideName(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool ExamineEntry(const HostDirectory&, const std::string& path, EntryKind* kind,
                  std::string* reason) {
  DWORD attributes =
      Usable(path) ? GetFileAttributesW(WideName(path).c_str()) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = Usable(path) ? GetLastError() : ERROR_FILE_NOT_FOUND;
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
        error != ERROR_INVALID_NAME)
      return Fail(reason, error);
    *kind = EntryKind::kNothing;
  } else {
    bool plain = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    *kind = plain ? EntryKind::kPlainFile : EntryKind::kOther;
  }
  return true;
}

DirectoryLock LockDirectory(const std::string& path, HostDirectory*, std::string* reason) {
  if (!Usable(path)) return DirectoryLock::kNoDirectory;  // no such name can exist
  // Not a handle on the directory that shares no reading: every process
  // whose current directory it is holds it open for reading (so a purge
  // started in its data directory would refuse itself), and so does every
  // listing and every program that watches it. Nor one that shares no
  // writing: a rename into the directory opens it for writing. So the lock
  // is a mutex named by what the directory is, its volume and its number
  // there, the same by whatever path a purge reaches it. Its owner's end,
  // however it comes, leaves it abandoned, which the next purge takes. This
  // open only reads the attributes, which no sharing refuses.
  HANDLE directory = CreateFileW(WideName(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_DIRECTORY || error == ERROR_INVALID_NAME)
      return DirectoryLock::kNoDirectory;
    return Fail(reason, error), DirectoryLock::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool examined = GetFileInformationByHandle(directory, &info);
  DWORD error = GetLastError();
  CloseHandle(directory);
  if (!examined) return Fail(reason, error), DirectoryLock::kFailed;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return DirectoryLock::kNoDirectory;

  // Global: one name for every session, so a scheduled purge and one
  // started at a console keep apart.
  wchar_t name[64];
  swprintf(name, sizeof name / sizeof name[0], L"Global\\swapwell-purge %08lx %08lx%08lx",
           info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) {
    // Another user's purge made it, and its default security lets no one
    // else open it: it exists only while that purge runs.
    if (GetLastError() == ERROR_ACCESS_DENIED) return DirectoryLock::kHeldByAnother;
    return Fail(reason), DirectoryLock::kFailed;
  }
  // Held, with its handle, until the process ends. This thread already
  // owning it (a second lock of the same run) counts as locked.
  switch (WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: return DirectoryLock::kLocked;
    case WAIT_TIMEOUT: CloseHandle(mutex); return DirectoryLock::kHeldByAnother;
  }
  error = GetLastError();
  CloseHandle(mutex);
  return Fail(reason, error), DirectoryLock::kFailed;
}

// The lock is a mutex of the purge's own name: only a purge holds it.
bool HeldByAnotherPurge(const std::string&) { return true; }

SoleOpen OpenAlone(const HostDirectory&, const std::string& path, Hold, HostFile* file,
                   std::string* reason, OpenMode mode) {
  if (!Usable(path)) return Fail(reason, ERROR_INVALID_NAME), SoleOpen::kFailed;
  // No sharing: refused while another program has the file open, and any
  // other program's open is refused until this one is closed. DELETE and
  // the attributes, for the rename and the delete through this handle.
  // Every pass reads the file once from start to end: read sequentially,
  // the cache manager reads further ahead and lets the pages behind the
  // reads be the first it reuses, the host's own drop behind a pass.
  DWORD access = GENERIC_READ | DELETE | READ_CONTROL | FILE_WRITE_ATTRIBUTES;
  DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN;
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (mode == OpenMode::kReadWrite) {
    handle = CreateFileW(WideName(path).c_str(), access | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
      return SoleOpen::kInUse;
  }
  if (handle == INVALID_HANDLE_VALUE)
    handle = CreateFileW(WideName(path).c_str(), access, 0, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) return SoleOpen::kInUse;
    return Fail(reason), SoleOpen::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool plain =
      GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  if (!plain) {
    CloseHandle(handle);
    return SoleOpen::kNotPlainFile;
  }
  file->handle = reinterpret_cast<intptr_t>(handle);
  return SoleOpen::kOpened;
}

bool FreeSpaceOf(const HostDirectory&, const std::string& path, int64_t* bytes,
                 std::string* reason) {
  if (!Usable(path)) return Fail(reason, ERROR_INVALID_NAME);
  size_t separator = path.find_last_of("\\/");
  std::string directory = separator == std::string::npos ? "." : path.substr(0, separator + 1);
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(WideName(directory).c_str(), &available, nullptr, nullptr))
    return Fail(reason);
  *bytes = static_cast<int64_t>(available.QuadPart);
  return true;
}

bool OpenedElsewhere(HostFile) { return false; }

LeaseBreak LeaseBreakOf(HostFile, LeaseLook) { return {}; }

// No other program can open a file held without sharing: nothing to let
// through, and it is held still.
void LetOpenThrough(HostFile, OpenFor) {}
LeaseHeld LeaseOf(HostFile) { return LeaseHeld::kWrite; }
SoleOpen HoldAgain(HostFile, Hold, std::string*) { return SoleOpen::kOpened; }

std::chrono::steady_clock::duration LeaseBreakTime() { return {}; }

bool NameHolds(const HostDirectory&, const std::string& path, HostFile file) {
  if (!Usable(path)) return false;
  // Only the attributes: no sharing refuses that, so the name can be
  // looked at while the file it should hold is held without sharing.
  HANDLE named =
      CreateFileW(WideName(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  bool same = SameFile(HostFile{reinterpret_cast<intptr_t>(named)}, file);
  CloseHandle(named);
  return same;
}

bool StampOf(HostFile file, FileStamp* stamp, std::string* reason) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(Handle(file), &info)) return Fail(reason);
  stamp->length = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp->modified = (static_cast<int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                    info.ftLastWriteTime.dwLowDateTime;
  stamp->changed = stamp->modified;
  return true;
}

bool LaterChangesShow(const FileStamp& stamp) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  int64_t units = (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return stamp.changed <= units - 10'000'000;  // a second, in 100 ns units
}

bool NameCountOf(HostFile file, int64_t* names, std::string* reason) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(Handle(file), &info)) return Fail(reason);
  *names = info.nNumberOfLinks;
  return true;
}

bool IdentityOf(HostFile file, FileIdentity* identity, std::string* reason) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(Handle(file), &info)) return Fail(reason);
  identity->device = info.dwVolumeSerialNumber;
  identity->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity->born = (static_cast<int64_t>(info.ftCreationTime.dwHighDateTime) << 32) |
                   info.ftCreationTime.dwLowDateTime;
  return true;
}

// No other program can open a file the run holds, so nothing of another
// program's ever lands in it, and the program keeps no note.
bool SetNote(HostFile, const std::string&, const std::string&, std::string* reason) {
  return Fail(reason, ERROR_NOT_SUPPORTED);
}
NoteRead ReadNote(HostFile, const std::string&, std::string*, std::string*) {
  return NoteRead::kNone;
}
bool RemoveNote(HostFile, const std::string&, std::string*) { return true; }

bool MayGiveOwnerOf(HostFile file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(Handle(file), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool may = IsNewFilesOwner(owner) || EnableRestorePrivilege();
  LocalFree(descriptor);
  return may;
}

bool RenameReplacing(const HostDirectory& directory, HostFile file, HostFile* replaced,
                     const std::string&, const std::string& to, std::string* reason) {
  if (!Usable(to)) return Fail(reason, ERROR_INVALID_NAME);
  // A file held without sharing cannot be replaced, and one let go first
  // could be opened and written by another program before the rename took
  // its name. So it is deleted while still held (no program opens a file
  // whose deletion is pending), and its name is taken by a rename that
  // replaces nothing: a program that made a new file of that name in the
  // meantime makes the rename fail and keeps its file.
  if (!RemoveFile(directory, *replaced, to, reason) || !CloseFile(replaced, reason)) return false;
  if (!RenameHeldFile(Handle(file), to, false)) return Fail(reason);
  return true;
}

bool SameFile(HostFile a, HostFile b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  return GetFileInformationByHandle(Handle(a), &first) &&
         GetFileInformationByHandle(Handle(b), &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

bool OpenFile(const std::string& path, OpenMode mode, HostFile* file, std::string* reason) {
  if (!Usable(path)) return Fail(reason, ERROR_INVALID_NAME);
  DWORD access = mode == OpenMode::kReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // Others may read the file meanwhile, but not write, move or delete it.
  HANDLE handle = CreateFileW(WideName(path).c_str(), access, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail(reason);
  file->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

// Windows has no call that starts writing a range without waiting for it;
// FlushFileBuffers at the end writes everything.
void StartWriteBack(HostFile, int64_t, int64_t) {}

// Windows offers no drop of a range of a file from its cache; the files a
// pass reads are opened for a sequential scan (OpenAlone) instead.
void LookAheadOfReads(CacheTrail&, int64_t) {}
void DropCacheBehind(CacheTrail&, int64_t) {}

bool CloseFile(HostFile* file, std::string* reason) {
  HANDLE handle = Handle(*file);
  file->handle = -1;
  if (!CloseHandle(handle)) return Fail(reason);
  return true;
}

// Windows names no holder here: no process's open files are listed as
// Linux's /proc lists them.
std::vector<HoldingProcess> ProcessesHolding(const HostDirectory&, const std::string&) {
  return {};
}

// Windows tells the right to create a file only by trying.
CreateRefusal WhyNoCreateIn(const HostDirectory&, const std::string&) {
  return CreateRefusal::kNone;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* reason,
                   int64_t limit) {
  if (!Usable(path)) return Fail(reason, ERROR_INVALID_NAME);
  HANDLE file = CreateFileW(WideName(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(reason);
  bytes->clear();
  char buffer[4096];
  DWORD got = 0;
  while (static_cast<int64_t>(bytes->size()) < limit) {
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      DWORD error = GetLastError();
      CloseHandle(file);
      return Fail(reason, error);
    }
    if (got == 0) break;
    bytes->append(buffer, static_cast<size_t>(
                              std::min<int64_t>(got, limit - static_cast<int64_t>(bytes->size()))));
  }
  CloseHandle(file);
  return true;
}

bool ReplaceWholeFile(const std::string& path, const std::string& bytes, std::string* reason) {
  if (path.empty() || !Usable(path)) return Fail(reason, ERROR_INVALID_NAME);
  std::wstring target = WideName(path);
  std::wstring temporary = target + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(reason);
  bool done = true;
  for (size_t at = 0; done && at < bytes.size();) {
    DWORD wrote = 0;
    done = WriteFile(file, bytes.data() + at, Largest(static_cast<int64_t>(bytes.size() - at)),
                     &wrote, nullptr) &&
           wrote > 0;
    at += wrote;
  }
  done = done && FlushFileBuffers(file);
  DWORD error = GetLastError();
  if (!CloseHandle(file) && done) done = false, error = GetLastError();
  if (done && !MoveFileExW(temporary.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    done = false, error = GetLastError();
  if (done) return true;
  DeleteFileW(temporary.c_str());
  return Fail(reason, error);
}
