#pragma once

#include <string>

#include "host/disk.h"
#include "screen/exit_status.h"
#include "screen/purge_totals.h"
#include "screen/run_moment.h"
#include "screen/stop.h"
#include "master/catch_up.h"
#include "master/date_key.h"
#include "master/held_files.h"
#include "master/record_file.h"

// The purge never edits the master in place: a fresh master is filled from
// it, and only when the new master is on stable storage is the old one
// deleted. The rotation is one object, `Rotation`, that holds the data
// files from before the first change until the old master is deleted; its
// steps are one table (rotation.cc, kSteps): what each does, the moment of
// the lifecycle (screen/run_moment.h) the run is at once it is done, and
// how a stop after it undoes what the rotation has done (the run's
// `undo`), so that every stop says where the old records are.
//
// Where the host makes a file with no name and exchanges two names in one
// step (Linux, on ext4, xfs, btrfs, tmpfs and the like), the new master is
// built beside the live master: made with no name in the data directory,
// given the old master's owner, mode, attributes and flags, held alone,
// and filled by the pass from the master under its own name, which holds
// the old master, untouched by the run, until the end. Another program
// that opens the master meanwhile reads and appends as on any other day
// (master/held_files.h); the rotation then catches up what it changed
// (master/catch_up.h) and puts the new master in place in one exchange of
// the names under a hold on the master (PutNewMasterInPlace). A stop
// before that lets the new master go (it has no name, and the file system
// frees it; after a kill or a power cut, at the next mount from its list
// of orphans), and the master is as it was before the purge. Elsewhere
// (and on Windows) the master is renamed to the backup, the new master
// created under the master's name and filled from the backup, which a stop
// puts back under the master's name where it can.

// The master as a run finds it, held alone before anything changes.
struct FoundMaster {
  HostFile file;
  std::string hostPath;  // where it is on this host
  FileStamp stamp;       // its length and times when it was opened
  // The backup's name holds a file an unfinished purge left (it may be the
  // only complete copy of the records): nothing else was looked at, and
  // the master was not opened. `masterMissing`: there is no master either.
  bool backupLeft = false;
  bool masterMissing = false;
};

// Examines the run's master and probes its backup name; opens the master
// alone (it is the pass's input) and checks that it holds whole records,
// has no other name and that the new master can be given its owner. Stops
// the run, touching nothing, when the master is absent, is no plain file,
// is open in another program (looking again every few milliseconds, for a
// second or two), cannot be held alone on this host (Hold::kLeased),
// belongs to another user, has more than one name ("MASTER has N names on
// this host; remove the others before the purge.": the purge replaces one
// name, and a write through another would be lost) or ends in a
// part-record. A backup it finds is returned (`backupLeft`), for the
// caller's stop (StopForLeftBackup).
FoundMaster FindMaster(PurgeRun& run, const HostDirectory& directory, Hold hold);

// The stop for the backup FindMaster found: the missing master's line where
// there is none, "Found BACKUP left by an unfinished purge.", `advice` (the
// check's), the next step of a purge, then kSeeDocsFatal where the master is
// there; with `exitStatus`.
[[noreturn]] void StopForLeftBackup(PurgeRun& run, const FoundMaster& found,
                                    const StopLines& advice = {},
                                    ExitStatus exitStatus = kExitFatalStop);

// What the run holds of the data files from the first change on, for the
// pass, the catch-up and the stops.
struct Rotation {
  HeldFiles held;
  Hold hold = Hold::kLeased;
  RecordFile input;   // the old master, as the pass reads it
  RecordFile output;  // the new master
  // The old master's stamp when found, and once it is held still for the
  // exchange (the backup's when it is deleted must be this).
  FileStamp oldMasterStamp;
  MasterPassed passed;         // what of the master the new master holds the pass of
  int64_t flushedLength = -1;  // the new master's length at its last flush
  bool replaced = false;       // the new master renamed over the old one, which has no name
};

// FindMaster (its stop for a backup), then, once the data directory has
// room for the new master (StopIfNoRoomForNewMaster,
// master/new_master_room.h, with `today`), the new master made as above,
// with the old one's owner, mode, attributes and flags: beside the master
// with no name, or under the master's name once the master is renamed to
// the backup. `rotation` is the run's from here on.
void RotateMaster(PurgeRun& run, Rotation& rotation, const HostDirectory& directory, Hold hold,
                  const FullDate& today);

// After the pass, the new master (`totals` its counts so far) put in place.
// Beside the master: what another program changed since the pass read it
// caught up and the bulk flushed while it may still write; then, with the
// master held alone again as soon as another program that holds it open
// closes it (let go again, caught up and flushed where it wrote meanwhile),
// the records it added last caught up, the new master flushed,
// named as the backup and exchanged with the master in one step; an open
// that resolved the old master just before the exchange has the names go
// back and is let through, and the rotation catches up and tries again
// (for a second or two, then stops with the master as it was); where the
// master moved since it was last proved unchanged, it is proved now, held
// still (master/catch_up.h, ProveNewMaster), while other programs' opens
// wait on the new master's hold; then the directory flushed. The window in
// which the master is held is a few hundred microseconds. A host with no
// exchange renames the new master over the old one instead. Otherwise:
// the new master, under the master's name, and its directory flushed.
//
// That directory flush, before the old master's delete, is not what keeps
// the records through a power cut on a journaling file system (ext3/4, xfs;
// btrfs commits its transactions in order): they keep one directory's name
// changes in the order made, so the delete never reaches the disk before
// the exchange or the rename, and the new master's bytes were flushed
// before it was named; a file's flush on btrfs, which persists its own
// names out of that order, gives the old master no name it had not. It is
// kept for a file system that keeps no such order (ext2 has no journal),
// and so that the names a stop after it reports (the old master under the
// backup's name) are the names on the disk, whatever follows.
void PutNewMasterInPlace(PurgeRun& run, Rotation& rotation, const FullDate& today,
                         PurgeTotals* totals);

// Verifies the hold and the names, deletes the old master (the backup by
// now) while both files are still held, closes both (the new master first)
// and flushes the directory again.
void RemoveBackup(PurgeRun& run, Rotation& rotation);
