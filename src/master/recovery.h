#pragma once

#include <cstdint>
#include <string>

#include "host/disk.h"
#include "screen/run_moment.h"
#include "screen/stop.h"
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
int64_t FirstRecordLacking(PurgeRun& run, RecordFile& master, RecordFile& backup);

// The recovery: takes both files alone and restores the backup, then says
// so ("Restored ... Run the purge again."). Says that there is nothing to
// recover when there is no backup. Stops the run, touching nothing, when
// another program has either file open, either cannot be held alone on
// this host, the backup ends in a part-record, or the master holds records
// that the backup lacks; and, having changed nothing, when a name no longer
// holds the file it planned on.
void RecoverMaster(PurgeRun& run, const HostDirectory& directory);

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
