#pragma once

// A purge's phases after the lock, run in the test's process (the program's
// own run sequence ends the process): the rotation, the pass, the new master
// put in place and the backup deleted, with the totals it counted.

#include "host/disk.h"
#include "screen/purge_totals.h"
#include "screen/run_moment.h"
#include "master/date_key.h"
#include "master/rotation.h"
#include "testing/stop_catcher.h"
#include "testing/test_files.h"

// The tests' today (testing/purge_runs.h's TodaysClock).
inline constexpr FullDate kTestsToday{2026, 12, 22};

PurgeTotals PurgeInProcess(PurgeRun& run, Rotation& rotation, Hold hold = Hold::kLeased,
                           const HostDirectory& directory = HostDirectory{});

// What a stopped rotation still holds, closed: a stop closes nothing, and
// the host watches only so many leases at once.
void CloseHeldFiles(Rotation& rotation);

// Whether the host makes the new master with no name in `dir` (Linux, on a
// file system with O_TMPFILE), so that the rotation builds it beside the
// master.
bool MakesNamelessFiles(const TempDir& dir);

// A directory holding the master `oldMaster` as SWAPWELL.DAT, a run whose
// stops are caught, of it and of SWAPWELL.BAK beside it, and its rotation.
struct InProcessPurge {
  explicit InProcessPurge(const std::string& oldMaster);
  TempDir dir;
  std::string master, backup;
  CaughtRun caught;
  Rotation rotation;
};
