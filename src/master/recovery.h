#pragma once

#include <cstdint>
#include <string>

#include "host/disk.h"
#include "screen/run_moment.h"
#include "screen/stop.h"
#include "master/date_key.h"
#include "master/record_file.h"

// After a stopped run: bringing the files back to what they were before it,
// only when that provably loses nothing. The backup holds the complete old
// master; it goes back under the master's name when there is no master, or
// when the master holds nothing that the backup lacks (the application has
// not written to it since). Where a stop had put the old master back and
// was cut off before it deleted the new master's first records, now under
// the backup's name, that file goes when it holds nothing that the master
// lacks: "Deleted BACKUP, the first records of a new master.", "The master
// is as it was before the purge.".

// The first record of `master` that is not, in order, a record of
// `backup`, or 0 when every one is: each master record must equal a backup
// record after the one the record before it matched. A part-record at the
// master's end must begin a backup record so. What a power cut may have left
// unwritten in the new master reads as zeros: a record's zeros from its start
// to a 512-byte boundary of the file, or from one to its end, match any bytes,
// and a record of zeros only is nobody's data. One pass over both, in
// constant memory; a failed read is reported.
//
// Stronger still: the records a purge copied are what it kept of the
// backup's first records on some day of `today`'s year or the one before,
// so one cutoff date must lie after every record's passed over (a vacant
// one aside; any between two copies where a record of zeros stands) and at
// or before every copied one's. The first master record at which no such
// date remains is the one lacking: a record that another program re-posted
// after the copied ones is one.
//
// With `complete`, also whether the master's records before the one
// lacking (all of them, where none is) are the whole of what that purge
// keeps of the backup, on a day no later than `today`: every backup record
// after the last one copied is one it passed over.
int64_t FirstRecordLacking(PurgeRun& run, RecordFile& master, RecordFile& backup,
                           const FullDate& today, bool* complete = nullptr);

// Where a stopped run noted with the backup which bytes of the new master
// are its own (master/own_bytes_note.h) and the note names the file under
// the master's name, the recovery merges: the run's part must pass the
// proof above against the old master, and every other byte of the master
// is what another program added, in order, kept whole even where it
// repeats a backup record, and a whole number of records (else a refusal,
// "What another program added to MASTER is not a whole number of
// records."). They go, records of zeros left out, after the old master in
// the backup, which is flushed and then restored: "Restored ...", "Kept N
// records that another program added.". A merge cut off before its end is
// taken up: what it wrote after the old master, but for zeros or a last
// record cut short where a power cut left them unwritten, must be the
// first of what it writes (else "BACKUP holds more than the old
// master."), and it writes again what is not there byte for byte. The
// note goes only once the new master's delete is on the disk, and its
// removal is flushed: a merge exchanged in and cut off before that delete
// leaves the master (the old master, then what another program added)
// carrying the note, which names the file under the backup's name; proved
// so (the backup's own part what a purge keeps of the master's first old
// length bytes, the master's bytes after them beginning with exactly what
// the merge writes of the backup's others), the backup goes: "Deleted
// BACKUP, the new master of an unfinished purge.", "Kept N records that
// another program added.", "The master is as it was before the purge.".
// Without that note, the proofs above decide, as ever.
//
// The recovery: takes both files alone and restores the backup, then says
// so ("Restored ... Run the purge again."). Says that there is nothing to
// recover when there is no backup. Stops the run, touching nothing, when
// another program has either file open, either cannot be held alone on
// this host, the backup ends in a part-record, or the master holds records
// that the backup lacks; and, having changed nothing, when a name no longer
// holds the file it planned on. The backup takes the master's place by an
// exchange of the two names where the host has one, the replaced master
// deleted only once no other program began to open it meanwhile (an open
// that would complete on a file no name holds); where one did, the names
// go back, its open goes through, and the recovery looks again a few
// times within a second before it stops ("Error reading MASTER: another
// program began to open it").
void RecoverMaster(PurgeRun& run, const HostDirectory& directory, const FullDate& today);

// What RecoverMaster would do with the files as they are, for the check to
// add to a stop that found a backup: the command to run, "Run swapwell-purge
// --recover CFG to restore BACKUP." (CFG the configuration's name as
// given), or "--recover cannot restore BACKUP:" and the first line of the
// stop it would give. Changes nothing.
struct RecoveryOutlook {
  bool canRestore = false;
  StopLines advice;
};
RecoveryOutlook RecoveryAdvice(PurgeRun& run, const HostDirectory& directory);
