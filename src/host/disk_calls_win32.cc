// Windows' own calls of the disk's table (host/disk_calls.h): the new
// master's create, the check's trial, the owner's copy (its security and
// attributes), the renames, the put in place, the delete, the flushes, the
// cut back and the single write, and the single read.

#include "host/disk_calls.h"

#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "host/disk_win32.h"
#include "host/wide_text_win32.h"

namespace {

OVERLAPPED At(int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

std::wstring PathOf(HANDLE handle) {
  DWORD length = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
  std::wstring path(length, L'\0');
  length = GetFinalPathNameByHandleW(handle, path.data(), length, FILE_NAME_NORMALIZED);
  path.resize(length < path.size() ? length : 0);
  return path;
}

// The DACL of `from` onto `to` through its handle, then its owner and group
// where they differ. Those are set by name: that open asks only for the
// right to change the owner, which no sharing refuses.
bool CopySecurity(HANDLE from, HANDLE to, std::string* reason) {
  constexpr SECURITY_INFORMATION kOwnerAndGroup =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
  PSID owner, group, newOwner, newGroup;
  PACL dacl;
  PSECURITY_DESCRIPTOR descriptor, newDescriptor;
  DWORD error = GetSecurityInfo(from, SE_FILE_OBJECT, kOwnerAndGroup | DACL_SECURITY_INFORMATION,
                                &owner, &group, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return Fail(reason, error);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  SECURITY_INFORMATION inheritance = (control & SE_DACL_PROTECTED)
                                         ? PROTECTED_DACL_SECURITY_INFORMATION
                                         : UNPROTECTED_DACL_SECURITY_INFORMATION;
  error = SetSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | inheritance, nullptr,
                          nullptr, dacl, nullptr);
  if (error == ERROR_SUCCESS) {
    error = GetSecurityInfo(to, SE_FILE_OBJECT, kOwnerAndGroup, &newOwner, &newGroup, nullptr,
                            nullptr, &newDescriptor);
  }
  if (error == ERROR_SUCCESS) {
    if (!EqualSid(owner, newOwner) || !EqualSid(group, newGroup)) {
      std::wstring path = PathOf(to);
      error = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, kOwnerAndGroup, owner, group,
                                    nullptr, nullptr);
    }
    LocalFree(newDescriptor);
  }
  LocalFree(descriptor);
  return error == ERROR_SUCCESS || Fail(reason, error);
}

// The attributes a master keeps: read-only, hidden, system, archive, not
// indexed.
bool CopyAttributes(HANDLE from, HANDLE to, std::string* reason) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(from, FileBasicInfo, &basic, sizeof basic)) return Fail(reason);
  FILE_BASIC_INFO attributes{};  // times of 0: unchanged
  attributes.FileAttributes = basic.FileAttributes & kKept;
  if (attributes.FileAttributes == 0) attributes.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(to, FileBasicInfo, &attributes, sizeof attributes))
    return Fail(reason);
  return true;
}

bool HostCreateNewFile(const HostDirectory&, const std::string& path, Hold, HostFile* file,
                       std::string* reason) {
  if (!Usable(path)) return Fail(reason, ERROR_INVALID_NAME);
  // No sharing, as OpenAlone. Its security descriptor and attributes come
  // from the old master next (CopyOwnerAndMode); until then no one else can
  // open it.
  HANDLE handle = CreateFileW(WideName(path).c_str(),
                              GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, 0,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail(reason);
  file->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

// Deleted on close, and shared with no one: no other program can open it,
// and it is gone when the handle closes, however the process ends.
bool HostCreateTrialFile(const HostDirectory&, const std::string& path, Hold, HostFile* file,
                         std::string* reason) {
  if (!Usable(path)) return Fail(reason, ERROR_INVALID_NAME);
  size_t separator = path.find_last_of("\\/");
  std::string trial = (separator == std::string::npos ? "" : path.substr(0, separator + 1)) +
                      "~SWAPWELL-CHECK-" + std::to_string(GetCurrentProcessId()) + ".TMP";
  HANDLE handle = CreateFileW(
      WideName(trial).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, 0,
      nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail(reason);
  file->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

// Windows makes no file without a name: the new master is created under
// its name, shared with no one (HostCreateNewFile).
Nameless HostCreateNamelessFile(const HostDirectory&, const std::string&, Hold, HostFile*,
                                std::string*) {
  return Nameless::kNotOffered;
}

bool HostLinkNamelessFile(const HostDirectory&, HostFile, const std::string&, std::string* reason) {
  return Fail(reason, ERROR_NOT_SUPPORTED);
}

bool HostCopyOwnerAndMode(HostFile from, HostFile to, std::string* reason) {
  return CopySecurity(Handle(from), Handle(to), reason) &&
         CopyAttributes(Handle(from), Handle(to), reason);
}

Renamed HostRenameFile(const HostDirectory&, HostFile file, const std::string&,
                       const std::string& to, std::string* reason) {
  if (!Usable(to)) return Fail(reason, ERROR_INVALID_NAME), Renamed::kNotRenamed;
  // ReplaceIfExists false: a file under the new name makes it fail and both
  // files stay as they were.
  if (!RenameHeldFile(Handle(file), to, false)) return Fail(reason), Renamed::kNotRenamed;
  return Renamed::kRenamed;
}

// No exchange of two names here. The partial new master goes, then the old
// master takes its name, rather than the files staying as they are: both
// are held without sharing throughout, so no other program has either open
// or can open the new master while its delete is pending, and what is
// lost is the master's name for the moment between the close and the
// rename (an open then fails as it would on the held file, and a program
// that creates a file of that name keeps it, the rename replacing
// nothing), where the files as they are would leave the application a
// partial master until a recovery.
InPlace HostPutInPlaceOf(const HostDirectory& directory, HostFile file, const std::string&,
                         HostFile* replaced, const std::string& to, std::string* reason) {
  if (!Usable(to)) return Fail(reason, ERROR_INVALID_NAME), InPlace::kUnchanged;
  if (!RemoveFile(directory, *replaced, to, reason)) return InPlace::kUnchanged;
  if (!CloseFile(replaced, reason)) return InPlace::kNameFree;
  if (!RenameHeldFile(Handle(file), to, false)) return Fail(reason), InPlace::kNameFree;
  return InPlace::kReplaced;
}

bool HostRemoveFile(const HostDirectory&, HostFile file, const std::string&, std::string* reason) {
  // A read-only file could not be deleted; it is going anyway.
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(Handle(file), FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    FILE_BASIC_INFO writable{};  // times of 0: unchanged
    writable.FileAttributes = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
    if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(Handle(file), FileBasicInfo, &writable, sizeof writable))
      return Fail(reason);
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(Handle(file), FileDispositionInfo, &disposition,
                                  sizeof disposition))
    return Fail(reason);
  return true;
}

bool HostSyncDirectoryOf(const HostDirectory&, const std::string&, std::string*) {
  // Windows has no call that flushes a directory: its file systems commit
  // a name made, moved or removed through their own journal, and
  // FlushFileBuffers on the new master (SyncFile) has already put its data
  // on the disk. So there is nothing left to do here.
  return true;
}

int64_t HostWriteOnceAt(HostFile file, const char* buffer, int64_t size, int64_t offset,
                        int64_t* landedAt, std::string* reason) {
  *landedAt = offset;  // no other program can open the file meanwhile
  OVERLAPPED at = At(offset);
  DWORD put = 0;
  if (!WriteFile(Handle(file), buffer, Largest(size), &put, &at)) return Fail(reason), -1;
  if (put == 0) return Fail(reason, ERROR_WRITE_FAULT), -1;
  return put;
}

bool HostSyncFile(HostFile file, std::string* reason) {
  if (!FlushFileBuffers(Handle(file))) return Fail(reason);
  return true;
}

bool HostCutFileBack(HostFile file, int64_t length, std::string* reason) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  if (!SetFileInformationByHandle(Handle(file), FileEndOfFileInfo, &end, sizeof end))
    return Fail(reason);
  return true;
}

}  // namespace

int64_t ReadOnceAt(HostFile file, char* buffer, int64_t size, int64_t offset, std::string* reason) {
  OVERLAPPED at = At(offset);
  DWORD got = 0;
  if (ReadFile(Handle(file), buffer, Largest(size), &got, &at)) return got;
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  return Fail(reason), -1;
}

DiskCalls diskCalls = {SWAPWELL_DISK_CALLS(SWAPWELL_HOST_DISK_CALL)};
