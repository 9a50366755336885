#pragma once

// What Linux's disk files share (disk_linux*.cc and disk_calls_linux.cc):
// the system's reason of a failed call, where a call on a path goes, the
// write lease a file is held under, and the copy of a file's attributes
// and flags onto another.

#include <errno.h>
#include <fcntl.h>

#include <cstring>
#include <string>

#include "host/disk.h"

// False, with the system's reason for `errorNumber` in *reason.
inline bool Fail(std::string* reason, int errorNumber = errno) {
  *reason = std::strerror(errorNumber);
  return false;
}

// A NUL inside a path would silently name another file.
inline bool Usable(const std::string& path) { return path.find('\0') == std::string::npos; }

inline int Descriptor(HostFile file) { return static_cast<int>(file.handle); }

// Where an operation on `path` goes: its last name within the held
// directory, or the path as it is.
struct Entry {
  int directory;
  std::string name;
};
inline Entry EntryOf(const HostDirectory& directory, const std::string& path) {
  if (directory.handle < 0) return {AT_FDCWD, path};
  size_t slash = path.rfind('/');
  return {static_cast<int>(directory.handle),
          slash == std::string::npos ? path : path.substr(slash + 1)};
}

// The directory that holds `path`, as a path.
inline std::string DirectoryOfPath(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The leases (disk_linux_leases.cc).

enum class Lease { kHeld, kInUse, kNone };

// A write lease on `fd`: granted only while no other descriptor has the
// file open. kNone where the file system or the runner's rights grant no
// lease at all (no CAP_LEASE over another user's file, leases disabled), or
// where a lease would not see every open (LeasesSeeEveryOpen).
Lease TakeWriteLease(int fd);

// The descriptor's lease is no longer watched: before its close, or once
// it is given up.
void Unwatch(int fd);

// Why the host granted no write lease on `fd` (TakeWriteLease gave kNone,
// its failed call leaving `error`): the first cause that holds, as a
// sentence.
std::string WhyNoLease(int fd, int error);

// The copy of a file's attributes (disk_linux_attributes.cc).

// The flags of `from` onto `to`, which is still empty (no copy on write
// can be set only then). A file system without flags has none to copy.
bool CopyInodeFlags(int from, int to, std::string* reason);

// Every extended attribute of `from` (the ACL among them) onto `to`. A file
// created in a directory with a default ACL has an ACL of its own, which
// goes when `from` has none.
bool CopyExtendedAttributes(int from, int to, std::string* reason);
