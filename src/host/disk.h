#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The file system, as narrow as the program needs it. Paths are host paths
// (host_path.h). Every call that can fail returns false (or -1, or a result
// that says so) and puts the system's reason into *reason, in the system's
// own words (POSIX: strerror; Windows: FormatMessageW, without the line end
// and the closing period, so that it reads as the end of a report line).
//
// Other programs and other purges share the host. The purge keeps them
// apart with a lock on the data directory, and opens the master and the new
// master alone: on Linux under a write lease (granted only while no other
// program has the file open; another program's later open of it waits
// until this process ends, and this process is told), on Windows without
// sharing (another program's open is refused). Where the host grants no
// lease (some network file systems, a runner without the right to take
// one), or a lease would not see every open of the file (Linux: any file
// system but ext2/3/4, xfs, btrfs, tmpfs and f2fs, such as FUSE, NFS,
// SMB, Ceph, 9p, virtiofs or an overlay, where the file can be reached
// past this kernel's lease), a purge is possible only once the operator
// has stopped the application (Hold::kLeasedWhereGranted), and the file is then
// held without a lease.

struct HostFile {
  intptr_t handle = -1;
};

// The data directory, held open by its lock for the whole run (Linux):
// every operation on a file in it names the file within it, so that a
// directory renamed, replaced by a link or remounted while the run goes on
// cannot send an operation elsewhere. The calls below that take one use
// the last name of `path` there; with handle -1 (no directory was held)
// they take `path` as it is. Windows takes the paths as they are: a
// directory below which a file is held open without delete sharing cannot
// be renamed or removed, and the run holds its files so from before its
// first change to its last.
struct HostDirectory {
  intptr_t handle = -1;
};

// True when a regular file (not a directory) of that name exists.
bool IsRegularFile(const std::string& path);

// What a name holds, without following a symbolic link: nothing, a plain
// file, or anything else (a directory, a link, a FIFO, a device). Fails
// when the name cannot be examined (a directory on the way may not be
// searched).
enum class EntryKind { kNothing, kPlainFile, kOther };
bool ExamineEntry(const HostDirectory& directory, const std::string& path, EntryKind* kind,
                  std::string* reason);

// Locks the directory `path` for this process alone, until it ends however
// it ends, and holds it (*directory); no file is made in the directory.
// kNoDirectory: there is no such directory (nothing is locked or held).
// kFailed: the host could not give the lock (a file system without locks
// among them).
enum class DirectoryLock { kLocked, kHeldByAnother, kNoDirectory, kFailed };
DirectoryLock LockDirectory(const std::string& path, HostDirectory* directory, std::string* reason);

// After LockDirectory found `path` held by another (kHeldByAnother): true
// when the host shows that the holder is this program (another purge, check
// or recovery of the directory); false when it is another program or the
// host does not say. Linux: the process /proc/locks names as the lock's
// holder runs a program of this one's name and holds the directory open;
// Windows: always, the lock being a mutex that only a purge makes.
bool HeldByAnotherPurge(const std::string& path);

enum class OpenMode { kReadOnly, kReadWrite };

// Opens a file for reading. Its access time stays as it is where the
// runner may keep it so (Linux: the file's owner or root).
bool OpenFile(const std::string& path, OpenMode mode, HostFile* file, std::string* reason);

// How a file is held alone. kLeased: under a write lease, which the host
// must grant (Linux; Windows shares nothing, and this is all it needs).
// kLeasedWhereGranted: for a purge the operator runs with the application
// stopped. Where the host grants a lease the file is held under one, as
// with kLeased (another program that has the file open still keeps it
// from being opened alone, and a later open is still told); only where the
// host grants none, or one that would not see every open (above), is the
// file held without a lease.
enum class Hold { kLeased, kLeasedWhereGranted };

// Opens a plain file for reading, alone (see above), keeping its access
// time as OpenFile does; with OpenMode::kReadWrite for writing too, where
// this runner may write it (else for reading only, and a write fails). kInUse: another program has
// it open. kNotPlainFile: the name holds something else (it changed since ExamineEntry, or is a
// link). kNotHeld: the host grants no lease on it (kLeased only); the file is open all the same,
// for the caller to look at (MayGiveOwnerOf) and close, and *reason says why, as a sentence of
// its own (Linux: "Leases are switched off on this host (fs.leases-enable is 0).", "This runner
// lacks the capability CAP_LEASE over another user's file." or "Its file system, TYPE, is not
// one on which a lease sees every open.", the first that holds; else the host's refusal).
enum class SoleOpen { kOpened, kInUse, kNotPlainFile, kNotHeld, kFailed };
SoleOpen OpenAlone(const HostDirectory& directory, const std::string& path, Hold hold,
                   HostFile* file, std::string* reason, OpenMode mode = OpenMode::kReadOnly);

// The other processes this runner may see that hold the file under `path`
// open (after OpenAlone found it kInUse), for the operator to find them:
// Linux reads /proc (a runner without privilege sees only its own user's,
// and a service's ProtectProc= may hide the rest); Windows names none.
struct HoldingProcess {
  long id = 0;
  std::string name;  // the program it runs, as the host keeps its name
};
std::vector<HoldingProcess> ProcessesHolding(const HostDirectory& directory,
                                             const std::string& path);

// Why this runner could not create a file in the directory that holds
// `path` (`directory` itself when it is held), as the host tells without
// trying: kNoRight (no write or search permission), kReadOnly (a file
// system mounted read only), or kNone where it could or the host does not
// say (Windows).
enum class CreateRefusal { kNone, kNoRight, kReadOnly };
CreateRefusal WhyNoCreateIn(const HostDirectory& directory, const std::string& path);

// Creates an empty file under a name that must be free, open for reading
// and for writing at its end alone (Linux: every write lands after what
// the file holds, never over another program's bytes), readable and
// writable by its owner alone, and held alone as `hold` says.
bool CreateNewFile(const HostDirectory& directory, const std::string& path, Hold hold,
                   HostFile* file, std::string* reason);

// Creates, in the directory of `path`, an empty file with no name, open as
// CreateNewFile opens the new master and held alone as `hold` says, for the
// caller to give the master's owner and mode (CopyOwnerAndMode) and only
// then a name (LinkNamelessFile): no other program can open it before it
// is held, nor find the master's name without a whole file under it.
// kNotOffered, with nothing made: the host has no file without a name
// (Linux: O_TMPFILE refused, EOPNOTSUPP or EISDIR; Windows always), or
// grants no lease on one where `hold` needs it; the caller makes its file
// the way CreateNewFile does. Unlinked, it is gone once closed, or when the
// process ends however it ends.
enum class Nameless { kCreated, kNotOffered, kFailed };
Nameless CreateNamelessFile(const HostDirectory& directory, const std::string& path, Hold hold,
                            HostFile* file, std::string* reason);

// Gives the file that CreateNamelessFile made the name `path`, which must
// be free (Linux: linkat of /proc/self/fd/N, which needs no privilege; the
// descriptor itself, AT_EMPTY_PATH, where /proc is missing).
bool LinkNamelessFile(const HostDirectory& directory, HostFile file, const std::string& path,
                      std::string* reason);

// True once another program began to open `file`, held under a lease
// (that program waits until the lease is given up or the host's lease
// break time runs out): the host said so, or the lease no longer stands,
// whether or not its word arrived. Never true for a file held without a
// lease, nor on Windows, where such an open is refused.
bool OpenedElsewhere(HostFile file);

// Another program's open of `file`, held under a lease, once the host has
// begun to break the lease: what the open is for (Linux: the lease is
// going to a read lease for a reader, to none for a writer; a lease the
// break time took away counts so too), and a moment no later than the one
// the break began, from which the host's lease break time runs. Nothing,
// for a file held without a lease and on Windows.
// kWord looks at the host's word alone and costs nothing until a word
// comes (a look a buffer); kHost asks the lease itself as well, so that a
// break whose word was lost still shows (before each write and before a
// delete). Each look that finds no break moves the moment on: a run paused
// before or after the break never counts it from its resume.
enum class OpenFor { kNothing, kReading, kWriting };
enum class LeaseLook { kWord, kHost };
struct LeaseBreak {
  OpenFor open = OpenFor::kNothing;
  std::chrono::steady_clock::time_point began;
};
LeaseBreak LeaseBreakOf(HostFile file, LeaseLook look);

// Lets another program's open of `file` complete once the host has begun
// to break its lease for it (LeaseBreakOf): a reader's by holding the file
// under a read lease from now on (other readers open it at once, and a
// writer's open is still told), a writer's by giving the lease up (no
// later open is told). For a file the run reads and never changes, whose
// later changes its stamp shows (the master during a purge's pass, a
// check's master). Nothing for a file held without a lease.
void LetOpenThrough(HostFile file, OpenFor open);

// The lease the run holds on `file`: a write lease (no other program has
// the file open, and an open is told), a read lease (others may read, and a
// writer's open is told), or none (a writer may have it open, unseen). On
// Windows a held file is shared with no one: kWrite.
enum class LeaseHeld { kNone, kRead, kWrite };
LeaseHeld LeaseOf(HostFile file);

// Holds a file that LetOpenThrough let another program's open through again
// alone, as OpenAlone held it: kOpened once it is held under a write lease
// again (or it was held without one, as `hold` allows); kInUse while
// another program has it open; kNotHeld where the host no longer grants
// the lease; kFailed with the reason.
SoleOpen HoldAgain(HostFile file, Hold hold, std::string* reason);

// How long another program's open waits on a lease before the host takes
// the lease away (Linux: fs.lease-break-time, read once, when the run
// takes its first lease; zero where it cannot be read, and on Windows).
std::chrono::steady_clock::duration LeaseBreakTime();

// True when the name `path` in `directory` holds the file that `file`
// holds open; false when it holds another file or nothing, or cannot be
// examined.
bool NameHolds(const HostDirectory& directory, const std::string& path, HostFile file);

// What shows that another program changed a file: every write moves its
// length or its times (Linux: the change time, which no program can set
// back, moves with every write and every change of its attributes).
struct FileStamp {
  int64_t length = 0;
  int64_t modified = 0;  // the last modification, in the host's own units
  int64_t changed = 0;   // the last change of its bytes or attributes (Windows: as modified)
  bool operator==(const FileStamp&) const = default;
};
bool StampOf(HostFile file, FileStamp* stamp, std::string* reason);

// Whether every change of the file after `stamp` was taken moves the stamp.
// A file system takes a file's times from a clock that ticks coarsely (a
// few milliseconds; a second on some), so a change made in the tick of the
// last change may leave the time as it was; a stamp whose change time is a
// second or more before now is past that, and any later change shows.
bool LaterChangesShow(const FileStamp& stamp);

// How many names the file has on this host (its hard links).
bool NameCountOf(HostFile file, int64_t* names, std::string* reason);

// The check's trial of the new master, changing nothing: a file created in
// the directory of `path` as CreateNewFile creates the new master there
// (held alone as `hold` says), but under no name (Linux: O_TMPFILE;
// Windows: a name of its own, "~SWAPWELL-CHECK-PID.TMP", deleted on close and
// shared with no one), for the caller to give the owner and mode of the
// master (CopyOwnerAndMode) and close: it is gone then, or when the process
// ends however it ends. Where the file system cannot make a file without a
// name (Linux: EOPNOTSUPP, EISDIR), only what the host says of this
// runner's right to create a file there (faccessat: write and search
// permission, a file system not read only, the directory not immutable)
// is tried, and *file stays -1.
bool CreateTrialFile(const HostDirectory& directory, const std::string& path, Hold hold,
                     HostFile* file, std::string* reason);

// The bytes free for this runner in the file system that holds `path`
// (Linux: statvfs's blocks available to a runner without privilege, so a
// root run has the reserved blocks as well; Windows: GetDiskFreeSpaceExW's
// bytes free to the caller, its quota included).
bool FreeSpaceOf(const HostDirectory& directory, const std::string& path, int64_t* bytes,
                 std::string* reason);

// Whether this process may give a file it creates the owner and group,
// the attributes and the flags of `file` (Linux: root, or the file's owner
// and a member of its group whose file carries no attribute that only a
// privileged process may set, security.* or trusted.*).
bool MayGiveOwnerOf(HostFile file);

// Gives `to` the owner and group, the mode, the extended attributes (which
// carry its ACL; every one but the note of a run, kRunNote) and the inode
// flags its owner may set (nodump, noatime, sync, no copy on write and the
// like; never immutable or append only) of `from`; on Windows its
// attributes and security descriptor.
bool CopyOwnerAndMode(HostFile from, HostFile to, std::string* reason);

// Renames the file that `file` holds open from `from` to `to`, never
// replacing a file of the new name. kUnderBothNames: the rename failed half
// way (Linux, on a file system whose rename cannot refuse to replace: the
// file got its new name and kept its old one).
enum class Renamed { kRenamed, kNotRenamed, kUnderBothNames };
Renamed RenameFile(const HostDirectory& directory, HostFile file, const std::string& from,
                   const std::string& to, std::string* reason);

// Renames the file that `file` holds open from `from` to `to`, replacing in
// one step the file of that name, which `replaced` holds open. (Windows
// deletes `replaced` first, still holding it, closes it (its handle is -1
// then) and renames: a file held without sharing cannot be replaced. A
// failed rename there leaves no file under `to`.)
bool RenameReplacing(const HostDirectory& directory, HostFile file, HostFile* replaced,
                     const std::string& from, const std::string& to, std::string* reason);

// Puts `file`, held under the name `from`, under the name `to` in place of
// `replaced`, held under `to`, in the safest way the host has:
// kExchanged (Linux): the two names exchange their files in one step
// (renameat2 with RENAME_EXCHANGE), so that `to` names a file at every
// instant; `replaced` is then under `from`, still held, for the caller to
// delete once no other program began to open it, or to put back by the
// same call. kReplaced (Windows, which has no such step, and whose held
// files no other program can open): `replaced` is deleted while still held
// and closed, then `file` renamed to `to`, replacing nothing; kNameFree
// when that rename failed, leaving no file under `to`. kUnchanged: the
// step failed, and both names hold what they held; kNotOffered the same,
// where the host or file system has no such exchange (Linux: EINVAL,
// ENOSYS).
enum class InPlace { kExchanged, kReplaced, kNameFree, kUnchanged, kNotOffered };
InPlace PutInPlaceOf(const HostDirectory& directory, HostFile file, const std::string& from,
                     HostFile* replaced, const std::string& to, std::string* reason);

// True when both hold one file, under two names.
bool SameFile(HostFile a, HostFile b);

// Deletes the file that `file` holds open under the name `path`; the file
// is gone once it is closed.
bool RemoveFile(const HostDirectory& directory, HostFile file, const std::string& path,
                std::string* reason);

// Flushes the directory that holds `path` (`directory` itself when it is
// held), so that names made or removed in it survive a power loss. (On
// Windows the file system journals names itself, and there is nothing to
// flush.)
bool SyncDirectoryOf(const HostDirectory& directory, const std::string& path, std::string* reason);

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
// Returns the number of bytes read, or -1.
int64_t ReadAt(HostFile file, void* buffer, int64_t size, int64_t offset, std::string* reason);

// Bytes of a file, from `from` up to `to`.
struct ByteRange {
  int64_t from = 0;
  int64_t to = 0;
  bool operator==(const ByteRange&) const = default;
};
using ByteRanges = std::vector<ByteRange>;

// Writes all `size` bytes at `offset`; on a file open for writing at its
// end (CreateNewFile's, on Linux) each single write lands at the end as it
// finds it, after whatever another program appended before it. Where each
// single write landed goes into *landed, when given, a range joined to the
// one before it that it continues: one range for bytes that landed
// together, another after another program's. A write that fails part way
// leaves there what it did write.
bool WriteAt(HostFile file, const void* buffer, int64_t size, int64_t offset, std::string* reason,
             ByteRanges* landed = nullptr);

// What tells a file apart from every other on the host, a file made later
// under its name and given its inode number included: the device and inode,
// and the time the file was made (Linux: statx's birth time where the file
// system keeps one, else 0; Windows: the volume, the file index and the
// creation time).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t born = 0;  // nanoseconds since 1970, or the host's own units
  bool operator==(const FileIdentity&) const = default;
};
bool IdentityOf(HostFile file, FileIdentity* identity, std::string* reason);

// A note of a few bytes the program keeps with a file, by name, and that
// no copy of a file's attributes (CopyOwnerAndMode) carries on: Linux's
// extended attribute user.swapwell.NAME (ext2/3/4, xfs, btrfs, and tmpfs
// from Linux 6.6 take them). Windows keeps none: SetNote fails there.
// ReadNote gives kNone where the file has no such note (or the host keeps
// none); RemoveNote of a note that is not there succeeds.
// kRunNote is the note of one run's own (master/own_bytes_note.h), which no
// copy carries on; other programs' attributes of that namespace are theirs.
constexpr char kRunNote[] = "own-bytes";
bool SetNote(HostFile file, const std::string& name, const std::string& value, std::string* reason);
enum class NoteRead { kFound, kNone, kFailed };
NoteRead ReadNote(HostFile file, const std::string& name, std::string* value, std::string* reason);
bool RemoveNote(HostFile file, const std::string& name, std::string* reason);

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
enum class CacheFound { kNotLookedAt, kNothing, kAll, kSome };
struct CacheTrail {
  HostFile file;
  bool keepFound = false;
  // The host's own: what a first look at the whole file found (with
  // `keepFound`), the stretches looked at ahead of the reads, and the ones
  // dealt with behind them.
  CacheFound found = CacheFound::kNotLookedAt;
  int64_t lookedAt = 0;
  int64_t dealtWith = 0;
  uint64_t foundCached = 0;
};

// Before the pass reads on up to `end`: with `keepFound`, notes what the
// host has cached ahead of the reads, before they bring anything in. (Linux
// looks once at the whole file first: a file cached whole, or one on a
// tmpfs, keeps every page and needs no further look; of a file not cached
// at all every page the pass reads goes.)
void LookAheadOfReads(CacheTrail& trail, int64_t end);

// The pass is done with the file's bytes before `end`, the whole file when
// `end` is past its end (Linux: by whole 2 MiB stretches, in which the host
// caches files).
void DropCacheBehind(CacheTrail& trail, int64_t end);

// Flushes the file's data to stable storage.
bool SyncFile(HostFile file, std::string* reason);

// Cuts a file that the run writes (the new master) back to its first
// `length` bytes.
bool CutFileBack(HostFile file, int64_t length, std::string* reason);

bool CloseFile(HostFile* file, std::string* reason);

// A small file beside the data files, read whole: the previous status file
// (screen/status_file.h). At most `limit` bytes are read.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* reason,
                   int64_t limit = 1 << 20);

// Puts `bytes` under the name `path` in one step, so that a reader finds
// the file that was there or the new one whole, never a part, also after a
// power loss: a new file beside it, PATH.PID.tmp (a name a reader of
// *.prom files passes over), written, flushed, renamed over `path`, and the
// directory flushed (Windows: MoveFileExW, replacing, written through).
// The new file is readable by everyone and writable by its owner. On a
// failure `path` holds what it held and the new file is gone.
bool ReplaceWholeFile(const std::string& path, const std::string& bytes, std::string* reason);
