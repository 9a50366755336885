#pragma once

// What Windows' disk files share (disk_win32.cc and disk_calls_win32.cc):
// the system's reason of a failed call, the names and handles a call
// takes, and the rename of a held file.

#include <windows.h>

#include <algorithm>
#include <string>

#include "host/disk.h"

// The system's own wording for a GetLastError code, in UTF-8.
std::string SystemReason(DWORD code);

// False, with the system's reason for `error` in *reason.
inline bool Fail(std::string* reason, DWORD error = GetLastError()) {
  *reason = SystemReason(error);
  return false;
}

// A NUL inside a path would silently name another file.
inline bool Usable(const std::string& path) { return path.find('\0') == std::string::npos; }

inline HANDLE Handle(HostFile file) { return reinterpret_cast<HANDLE>(file.handle); }

// ReadFile and WriteFile take at most a DWORD of bytes at a time.
inline DWORD Largest(int64_t size) { return static_cast<DWORD>(std::min<int64_t>(size, 1 << 30)); }

// Renames a file through the handle that holds it, which shares nothing: a
// rename by name would be refused. A name that is not whole would be taken
// from the current directory.
bool RenameHeldFile(HANDLE file, const std::string& to, bool replace);
