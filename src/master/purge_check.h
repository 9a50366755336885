#pragma once

#include <string>

#include "host/disk.h"
#include "screen/purge_totals.h"
#include "screen/run_moment.h"
#include "master/date_key.h"

// What a purge would do today, changing nothing: the master found and held
// as a purge finds it (the same stops, a backup's stop saying whether a
// recovery can restore it); the new master tried as the purge makes it,
// with the purge's stop where it could not be (CreateTrialFile: created in
// the data directory, held alone, given the master's owner and mode, and
// dropped; "Error creating DIR\SWAPWELL.DAT: Read-only file system"); a
// pass over the master that only counts; then the room for the records it
// would retain (StopIfNoRoomFor). No data file is renamed, created,
// written or deleted (the trial's file is the check's own and gone once
// closed), and none is given another owner, mode or time (access times
// included).
PurgeTotals CheckPurge(PurgeRun& run, const HostDirectory& directory, const FullDate& today);
