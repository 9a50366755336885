#pragma once

#include <cstdint>
#include <string>

#include "host/disk.h"
#include "screen/run_moment.h"
#include "master/date_key.h"
#include "master/record_file.h"

// Room for the new master in the data directory, found before the rename so
// that a purge never runs out of space half way through its pass. The new
// master of R retained records needs R x 284 bytes and a margin for the
// file system's own blocks around them (its last part-block, extent and
// indirect blocks): 1/64 of those bytes and 64 KiB more.

// The bytes a new master of `retained` records needs, the margin included.
int64_t NewMasterNeeds(int64_t retained);

// Stops the run, a tested stop that touches nothing, when the data
// directory has fewer bytes free than NewMasterNeeds(retained): "DIR has N
// bytes free; the new master needs M." (DIR the data directory as the
// configuration writes it). A failed look at the free space is reported.
void StopIfNoRoomFor(PurgeRun& run, const HostDirectory& directory, int64_t retained);

// The purge's look before the rename, at no cost where there is room: it
// goes on at once when the free space covers a new master as long as the
// whole master (`master`, held alone at `hostPath`, `length` bytes: the
// most it can need); only where it does not, it counts the records a pass
// would retain (the check's pass, which writes nothing) and stops as
// StopIfNoRoomFor.
void StopIfNoRoomForNewMaster(PurgeRun& run, const HostDirectory& directory, HostFile master,
                              const std::string& hostPath, int64_t length, const FullDate& today);
