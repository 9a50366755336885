#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "host/disk.h"
#include "screen/run_moment.h"
#include "master/record_file.h"

// The data files as a purge holds them while it changes them, and the
// checks it makes on them between buffers, before each write and before a
// delete, so that no other program's open, write or rename is ever run
// over. The rotation (master/rotation.h) fills them in; the pass
// (master/purge_pass.h) and the rotation make the checks.
//
// The hold is verified, never assumed: before each write into the new
// master, the new master must still be held alone (or opened by another
// program whose open the run outlives, master/lease_grace.h) and be as long
// as what the run wrote into it. The old master is held as `OldMaster`
// says.

// How far the run's passes over the old master have come, for the grace
// another program's open of a held file leaves the run
// (master/lease_grace.h): counted over every pass of the run so far, so
// that the rate is the run's own over all it has read, and not that of a
// later pass's first buffer, which a moment's load can make look slow.
struct PassProgress {
  std::chrono::steady_clock::time_point began;  // the first pass's first look
  int64_t before = 0;                           // bytes the earlier passes were done with
  int64_t done = 0;                             // of every pass, this one's so far included
  int64_t length = 0;                           // the earlier passes' and all of this one's
};

// A pass of `length` bytes begins: the first, or another after the earlier
// ones. PassAt sets how far it has come.
void BeginPass(PassProgress& pass, int64_t length);
inline void PassAt(PassProgress& pass, int64_t bytes) { pass.done = pass.before + bytes; }

// How the old master is held, and what another program's open of it does.
enum class OldMaster {
  // Renamed to the backup (or, after the exchange, under the backup's name),
  // held alone: a writer's open stops the run (what it writes must land in
  // a master), as does any open whose rest of the run would not fit in the
  // grace.
  kAside,
  // Under its own name beside a new master without a name: every open is
  // let through at once (a reader's beside the run's read lease, a
  // writer's by giving the lease up); its stamp shows what they changed,
  // and the rotation catches that up.
  kLive,
  // Under its own name, held alone again for the exchange: an open waits,
  // and the rotation sees it once the names are exchanged.
  kStill,
};

struct HeldFiles {
  HostDirectory directory;  // the data directory, held by the lock
  HostFile oldMaster, newMaster;
  std::string backupHostPath, masterHostPath;  // their paths on this host
  OldMaster oldMasterHeld = OldMaster::kAside;
  // Since the run first held it, another program may have written the old
  // master unseen: the run gave its lease up for a writer (or held none).
  bool oldMasterWrittenElsewhere = false;
  // The new master's length as the run's own writes can leave it, the one
  // in progress included: a longer file holds another program's bytes.
  int64_t newMasterBound = 0;
  // Where the run's own writes landed in the new master (host/disk.h,
  // WriteAt), and the old master's length.
  ByteRanges newMasterOwn;
  int64_t oldMasterLength = 0;
  PassProgress pass;
};

// Stops the run, writing nothing more, when another program began to open
// a held file and the run cannot outlive that open (above); lets the opens
// of a live old master through. `look` as host/disk.h says.
void StopIfOpenedElsewhere(PurgeRun& run, HeldFiles& held, RecordFile& input, RecordFile* output,
                           LeaseLook look = LeaseLook::kHost);

// StopIfOpenedElsewhere, and the new master as long as what the run wrote
// into it: nothing of another program's can be in its way.
void VerifyHold(PurgeRun& run, HeldFiles& held, RecordFile& input, RecordFile& output);

// Writes out what the new master's buffer holds, once the hold is verified;
// otherwise stops, writing nothing.
void WriteOutNewMaster(PurgeRun& run, HeldFiles& held, RecordFile& input, RecordFile& output);

// Writes out what the new master has received and flushes it to stable
// storage.
void FlushNewMaster(PurgeRun& run, HeldFiles& held, RecordFile& input, RecordFile& output);

// Between steps and buffers: stops the run when a signal asked it to, or
// another program began to open a held file and the run cannot outlive that
// open. A signal lets what a new master under the master's name has
// received be written out and flushed first. Without `held` (a check, which
// changes nothing and holds nothing against another program), every open
// of `input` is let through, and only a signal stops it.
void StopIfDisturbed(PurgeRun& run, HeldFiles* held, RecordFile& input, RecordFile* output);

// Lets every open of `file` that the host has begun to break its lease for
// through (host/disk.h, LetOpenThrough); true where the run holds no lease
// on it any more, so that a writer may write it unseen.
bool LetOpensThrough(HostFile file, LeaseLook look);
