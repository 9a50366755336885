#pragma once

#include <string>

#include "host/disk.h"
#include "screen/purge_totals.h"
#include "screen/run_moment.h"
#include "master/date_key.h"

// What a purge would do today, changing nothing: the master found and held
// as a purge finds it (the same stops, a backup's stop saying whether a
// recovery can restore it), then a pass over it that only counts. No file
// is renamed, created, written or deleted, and none is given another owner,
// mode or time (access times included).
PurgeTotals CheckPurge(PurgeRun& run, const HostDirectory& directory, const FullDate& today);
