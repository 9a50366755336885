#pragma once

#include <cstdint>
#include <string>

// The file system, as narrow as the program needs it. Paths are host paths
// (host_path.h). Every call that can fail returns false (or -1, or a result
// that says so) and puts the system's reason into *reason.
//
// Other programs and other purges share the host. The purge keeps them
// apart with a lock on the data directory, and opens the master and the new
// master alone: on Linux under a write lease (granted only while no other
// program has the file open; another program's later open of it waits
// until this process ends, and this process is told), on Windows without
// sharing (another program's open is refused). Where the host grants no
// lease (some network file systems), the files are opened without one.

struct HostFile {
  intptr_t handle = -1;
};

// True when a regular file (not a directory) of that name exists.
bool IsRegularFile(const std::string& path);

// What a name holds, without following a symbolic link: nothing, a plain
// file, or anything else (a directory, a link, a FIFO, a device). Fails
// when the name cannot be examined (a directory on the way may not be
// searched).
enum class EntryKind { kNothing, kPlainFile, kOther };
bool ExamineEntry(const std::string& path, EntryKind* kind, std::string* reason);

// Locks the directory `path` for this process alone, until it ends however
// it ends; no file is made in the directory. kNoDirectory: there is no such
// directory (nothing is locked). Where the file system has no locks, the
// directory counts as locked.
enum class DirectoryLock { kLocked, kHeldByAnother, kNoDirectory, kFailed };
DirectoryLock LockDirectory(const std::string& path, std::string* reason);

enum class OpenMode { kReadOnly, kReadWrite };

bool OpenFile(const std::string& path, OpenMode mode, HostFile* file,
              std::string* reason);

// Opens a plain file for reading, alone (see above). kInUse: another
// program has it open. kNotPlainFile: the name holds something else (it
// changed since ExamineEntry, or is a link).
enum class SoleOpen { kOpened, kInUse, kNotPlainFile, kFailed };
SoleOpen OpenAlone(const std::string& path, HostFile* file, std::string* reason);

// Creates an empty file under a name that must be free, open for reading
// and writing, readable and writable by its owner alone, and held alone.
bool CreateNewFile(const std::string& path, HostFile* file, std::string* reason);

// True once the host has said that another program began to open `file`,
// held alone: that program waits until this process ends (Linux). On
// Windows such an open is refused, and this is never true.
bool OpenedElsewhere(HostFile file);

// The reason a report gives for a file that OpenedElsewhere says of.
constexpr char kOpenedElsewhere[] = "another program began to open it";

// What shows that another program changed a file.
struct FileStamp {
  int64_t length = 0;
  int64_t modified = 0;  // the last modification, in the host's own units
  bool operator==(const FileStamp&) const = default;
};
bool StampOf(HostFile file, FileStamp* stamp, std::string* reason);

// Whether this process may give a file it creates the owner and group of
// `file` (Linux: root, or the file's owner and a member of its group).
bool MayGiveOwnerOf(HostFile file);

// Gives `to` the owner and group, the mode and the extended attributes
// (which carry its ACL) of `from`; on Windows its attributes and security
// descriptor.
bool CopyOwnerAndMode(HostFile from, HostFile to, std::string* reason);

// Renames the file that `file` holds open from `from` to `to`, never
// replacing a file of the new name. kUnderBothNames: the rename failed half
// way (Linux, on a file system whose rename cannot refuse to replace: the
// file got its new name and kept its old one).
enum class Renamed { kRenamed, kNotRenamed, kUnderBothNames };
Renamed RenameFile(HostFile file, const std::string& from, const std::string& to,
                   std::string* reason);

// Renames the file that `file` holds open from `from` to `to`, replacing in
// one step the file of that name, which `replaced` holds open. (Windows
// deletes `replaced` first, still holding it, and then renames: a file held
// without sharing cannot be replaced. A failed rename there leaves no file
// under `to`.)
bool RenameReplacing(HostFile file, HostFile* replaced, const std::string& from,
                 const std::string& to, std::string* reason);

// True when both hold one file, under two names.
bool SameFile(HostFile a, HostFile b);

// Deletes the file that `file` holds open under the name `path`; the file
// is gone once it is closed.
bool RemoveFile(HostFile file, const std::string& path, std::string* reason);

// Flushes the directory that holds `path`, so that names made or removed in
// it survive a power loss. (On Windows the file system journals names
// itself, and there is nothing to flush.)
bool SyncDirectoryOf(const std::string& path, std::string* reason);

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
// Returns the number of bytes read, or -1.
int64_t ReadAt(HostFile file, void* buffer, int64_t size, int64_t offset,
               std::string* reason);

// Writes all `size` bytes at `offset`.
bool WriteAt(HostFile file, const void* buffer, int64_t size, int64_t offset,
             std::string* reason);

// Asks the system to start writing those bytes to stable storage now,
// without waiting, so that SyncFile at the end waits only for the last of
// them. A hint: a write that then fails is reported by SyncFile.
void StartWriteBack(HostFile file, int64_t offset, int64_t size);

// The host's cache behind a pass that reads a file once from start to end:
// what the pass is done with is dropped again, so that a pass over a large
// file does not push the host's other files out of the cache. With
// `keepFound` (a check, which leaves the host as it found it) only what the
// pass itself brought into the cache goes; without it everything behind
// the pass goes (the backup, which the purge deletes). Hints: nothing here
// fails, and no byte of the file is lost.
struct CacheTrail {
  HostFile file;
  bool keepFound = false;
  // The host's own: the stretches looked at ahead of the reads, and the
  // ones dealt with behind them.
  int64_t lookedAt = 0;
  int64_t dealtWith = 0;
  uint64_t foundCached = 0;
};

// Before the pass reads on up to `end`: with `keepFound`, notes what the
// host has cached ahead of the reads, before they bring anything in.
void LookAheadOfReads(CacheTrail& trail, int64_t end);

// The pass is done with the file's bytes before `end`, the whole file when
// `end` is past its end (Linux: by whole 2 MiB stretches, in which the host
// caches files).
void DropCacheBehind(CacheTrail& trail, int64_t end);

// Flushes the file's data to stable storage.
bool SyncFile(HostFile file, std::string* reason);

bool CloseFile(HostFile* file, std::string* reason);
