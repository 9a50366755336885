#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "host/disk.h"

// The calls by which a run changes the data files, and the one table they
// go through, on either host. Each call of host/disk.h named in the table
// (and WriteOnceAt below) calls its entry in `diskCalls`, which is the
// host's own (disk_calls_linux.cc, disk_calls_win32.cc) until a test swaps
// it for a while (testing/disk_faults.h), to have, say, the second flush
// fail, and calls the host's entry for every other call.
//
// A table, not an interface with a real disk and a fake one: the program
// needs no second disk, its callers use the free functions of host/disk.h
// directly, and what a test wants is the real disk with one call failing,
// so that the files are then as the host leaves them. A table changes no
// caller and no signature; the fault interposer (LD_PRELOAD) stays for the
// proof of the shipped program on real kernels.

// One read or write call of the host, which may move fewer bytes than asked
// (at most `size`): ReadAt and WriteAt repeat them until a whole transfer is
// done; nothing else calls them.

// The number of bytes read, 0 at the end of the file, or -1.
int64_t ReadOnceAt(HostFile file, char* buffer, int64_t size, int64_t offset, std::string* reason);

// The number of bytes written (more than 0), or -1; *landedAt is where
// they begin: `offset`, or the file's end as the write found it on a file
// open for writing at its end.
int64_t WriteOnceAt(HostFile file, const char* buffer, int64_t size, int64_t offset,
                    int64_t* landedAt, std::string* reason);

// The table, a row a call: its name (DiskCall::kNAME in the tests, and the
// function's name in a failure's text), its entry in DiskCalls, the
// function that goes through the entry (whose type the entry has; each
// host's own is HostFUNCTION), and what the call returns when it fails
// with its reason in *reason, its last argument: having failed, and
// refused as by a host that has no such step. A new call is a row here,
// its function declared and defined through its entry (disk_calls.cc), and
// its HostFUNCTION on each host.
#define SWAPWELL_DISK_CALLS(ROW)                                                          \
  ROW(kCreate, createNewFile, CreateNewFile, false, false)                                \
  ROW(kCreateTrial, createTrialFile, CreateTrialFile, false, false)                       \
  ROW(kCreateNameless, createNamelessFile, CreateNamelessFile, Nameless::kFailed,         \
      Nameless::kNotOffered)                                                              \
  ROW(kLinkNameless, linkNamelessFile, LinkNamelessFile, false, false)                    \
  ROW(kCopyOwner, copyOwnerAndMode, CopyOwnerAndMode, false, false)                       \
  ROW(kRename, renameFile, RenameFile, Renamed::kNotRenamed, Renamed::kNotRenamed)        \
  ROW(kPutInPlace, putInPlaceOf, PutInPlaceOf, InPlace::kUnchanged, InPlace::kNotOffered) \
  ROW(kRemove, removeFile, RemoveFile, false, false)                                      \
  ROW(kWrite, writeOnceAt, WriteOnceAt, -1, -1)                                           \
  ROW(kFlush, syncFile, SyncFile, false, false)                                           \
  ROW(kFlushDirectory, syncDirectoryOf, SyncDirectoryOf, false, false)                    \
  ROW(kCutBack, cutFileBack, CutFileBack, false, false)

#define SWAPWELL_DISK_CALL_NAME(call, entry, function, failed, refused) call,
enum class DiskCall { SWAPWELL_DISK_CALLS(SWAPWELL_DISK_CALL_NAME) };
#undef SWAPWELL_DISK_CALL_NAME

// Each call's function's name ("SyncFile"), in the rows' order, for a
// failure to name it.
#define SWAPWELL_DISK_CALL_TEXT(call, entry, function, failed, refused) #function,
inline constexpr const char* kDiskCallNames[] = {SWAPWELL_DISK_CALLS(SWAPWELL_DISK_CALL_TEXT)};
#undef SWAPWELL_DISK_CALL_TEXT
inline const char* DiskCallName(DiskCall call) { return kDiskCallNames[static_cast<int>(call)]; }

// An entry points to a function of the call's type (named by a type
// ending in a name, which clang-tidy takes for a declaration's type).
#define SWAPWELL_DISK_CALL_ENTRY(call, entry, function, failed, refused) \
  std::type_identity<decltype(&(function))>::type entry;
struct DiskCalls {
  SWAPWELL_DISK_CALLS(SWAPWELL_DISK_CALL_ENTRY)
};
#undef SWAPWELL_DISK_CALL_ENTRY

// What the calls go through; the host's own entries unless a test swapped
// one. Each host fills it with its own calls, in the rows' order:
//   DiskCalls diskCalls = {SWAPWELL_DISK_CALLS(SWAPWELL_HOST_DISK_CALL)};
extern DiskCalls diskCalls;
#define SWAPWELL_HOST_DISK_CALL(call, entry, function, failed, refused) Host##function,
