#pragma once

#include <string>

#include "host/disk.h"
#include "screen/run_moment.h"
#include "master/date_key.h"
#include "master/record_file.h"

// The purge never edits the master in place: the master becomes the
// backup, a fresh master is filled from it, and only when the new master is
// on stable storage is the backup deleted. The moments between are the
// lifecycle table (screen/run_moment.h); each step here moves the run's
// moment on as soon as the files are in the next row (the rename to
// kAfterRename, the create to kDuringPass, the delete to kBackupDeleted),
// so that the stop of any later step says where the old records are.
//
// Both files are held alone (host/disk.h) from before the rename until the
// backup is deleted, so no other program writes into a file that the purge
// is writing or will delete, and every operation on them goes through the
// data directory the lock holds. The hold is verified, never assumed:
// before each write into the new master and before the backup is deleted,
// both files must still be held alone and the new master as long as what
// the run wrote into it, and before the delete each name must still hold
// the run's own file. Once another program has changed or replaced either,
// the run writes nothing more into the new master and stops; so it does
// once another program began to open either, unless the run can outlive
// that open (master/lease_grace.h): a reader's of either file or a
// writer's of the new master, the rest of the run fitting in the host's
// lease break time with a wide margin. The open then waits until the run
// has deleted the backup and let the new master go.
//
// A stop from the create of the new master until the backup is deleted
// (a signal, a failed write or flush, a full disk, another program's open
// of the backup) puts the old master back first, where the run still holds
// both files, each name still holds the run's own file and no other program
// began to open the new master: on Linux one exchange of the two names, so
// that the master's name holds a file at every instant, then the partial
// new master (under the backup's name by then) deleted, unless another
// program began to open it in the meantime (the names then go back), and
// the directory flushed (host/disk.h, PutInPlaceOf). Where it cannot, the
// files stay as the run's moment says: the backup kept beside the new
// master's first records.

// The master as a run finds it, held alone before anything changes.
struct FoundMaster {
  HostFile file;
  std::string hostPath;  // where it is on this host
  FileStamp stamp;       // its length and time when it was opened
};

struct MasterFiles {
  HostDirectory directory;  // the data directory, held by the lock
  RecordFile input;         // the old master, from the rename on the backup; read only
  RecordFile output;        // the fresh master, read and write
  FileStamp backupStamp;    // the old master's length and time when it was opened
};

// Examines the run's master and probes its backup name; opens the master alone
// (it is the pass's input) and checks that it holds whole records and that
// the new master can be given its owner. Stops the run, touching nothing,
// when the master is absent, is no plain file, is open in another program,
// cannot be held alone on this host (Hold::kLeased) or belongs to another
// user, when the backup name is taken (an unfinished purge left it: it may
// be the only complete copy of the records) or the master ends in a
// part-record. With `adviseRecovery` (the check), a stop that finds a
// backup says whether a recovery can restore it.
// With `inUse`, a master that another program has open is no stop: *inUse
// is set, nothing is held, and the caller may try again.
FoundMaster FindMaster(PurgeRun& run, const HostDirectory& directory, Hold hold,
                       bool adviseRecovery, bool* inUse = nullptr);

// FindMaster, then, once the data directory has room for the new master
// (StopIfNoRoomForNewMaster, master/new_master_room.h, with `today`),
// makes the old master the backup and the new master, with the old one's
// owner, mode, attributes and flags, the master. Linux: the new master made
// with no name and held alone, named as the backup, and the two names
// exchanged in one step, so that the master's name never goes missing and
// no other program can open the new master before it is held (between the
// link and the exchange the run is at kExchangedBack: the old master under
// its name, the empty new master under the backup's). Where the host has
// no file without a name or no such exchange (and on Windows): the master
// renamed to the backup, then the new master created under its name.
//
// Another program that holds the master open for a moment, or opens it just
// before the exchange (its open waits on the old master's lease, and would
// complete on the backup), is let through: the names go back at once, the
// old master is closed, and the whole rotation is tried again a moment
// later, from FindMaster on, within a second or two; then the stop as on
// the first try.
MasterFiles RotateMaster(PurgeRun& run, const HostDirectory& directory, Hold hold,
                         const FullDate& today);

// Writes out what the new master's buffer holds, once the hold is verified
// (above); otherwise stops, writing nothing.
void WriteOutNewMaster(PurgeRun& run, RecordFile& input, RecordFile& output);

// Writes out the new master and flushes it and its directory entry to
// stable storage, verifies the hold and the names, deletes the backup,
// closes both files (the new master first) and flushes the directory
// again.
void RemoveBackup(PurgeRun& run, MasterFiles& files);

// Between steps and buffers, with the files held: stops the run when a
// signal asked it to, or another program began to open a file and the run
// cannot outlive that open (above; the pass's figures are the run's
// `pass`). Only a signal lets what the new master (if any) has received be
// written out and flushed first, and only within that grace.
void StopIfDisturbed(PurgeRun& run, RecordFile& input, RecordFile* output);
