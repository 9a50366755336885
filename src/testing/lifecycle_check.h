#pragma once

// The purge's promise, for the tests that break runs on purpose: whatever
// ended a run, the data directory is in one row of the lifecycle table
// (screen/run_moment.h) with every old record whole, and the next run either
// completes or stops touching nothing. A purge case here is a directory
// holding SWAPWELL.CFG, whose sixth item is "DATA\", and DATA/.

#include <functional>
#include <string>
#include <vector>

#include "screen/run_moment.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"
#include "testing/test_files.h"

// The program's moments (kLifecycle says what each name holds), and one
// more for a directory in none of them. A new master's first bytes may read
// as zeros where a power cut left blocks never written.
enum class Lifecycle {
  kUntouched = static_cast<int>(Moment::kUntouched),
  kAfterRename = static_cast<int>(Moment::kAfterRename),
  kUnderBothNames = static_cast<int>(Moment::kUnderBothNames),
  kOldMasterAside = static_cast<int>(Moment::kOldMasterAside),      // part of the new master
  kNewMasterNamed = static_cast<int>(Moment::kNewMasterNamed),      // it (or all), as the backup
  kNewMasterInPlace = static_cast<int>(Moment::kNewMasterInPlace),  // all of it, the old beside
  kBackupDeleted = static_cast<int>(Moment::kBackupDeleted),
  kRecordsAtRisk = static_cast<int>(kLifecycle.size()),  // anything else
};
std::string NameOf(Lifecycle row);               // the moment's name in kLifecycle
void PrintTo(Lifecycle row, std::ostream* out);  // its name, in a failed expectation

struct PurgeCase {
  std::string dir;
  FileDigest oldMaster;       // taken before the first run
  std::string newMasterFile;  // outside DATA/: what the purge must make
  FileDigest newMaster;
  std::string Master() const { return dir + "/DATA/SWAPWELL.DAT"; }
  std::string Backup() const { return dir + "/DATA/SWAPWELL.BAK"; }
};

// Writes the configuration, DATA/SWAPWELL.DAT holding `oldMaster` and, for
// comparing, the new master it must become.
PurgeCase SmallPurgeCase(const TempDir& dir, const std::string& oldMaster,
                         const std::string& newMaster);

Lifecycle LifecycleOf(const PurgeCase& purge);

// What a run stopped in its pass (by a signal or Ctrl-C) must leave: the
// old master under its name, and no backup.
void ExpectStoppedInThePass(const PurgeCase& purge);

// Runs of the program on a purge case's directory, with these arguments.
using PurgeRunner = std::function<ProgramRun(const std::vector<std::string>& arguments)>;

enum class Recovered { kRestored, kNothing };

// The runs that follow a run that ended in `row` keep the promise: a check
// reports the state and changes nothing (bytes and times); a purge
// completes from the master untouched and the backup deleted and from the
// others stops, touching nothing; a recovery restores the old master (or,
// beside the old master in place, deletes the new master under the
// backup's name; or, beside the complete new master in place, deletes the
// old master; or finds nothing to recover); and a purge then leaves
// exactly the new master an uninterrupted purge leaves (unless
// `purgeAfterRecovery` is false: the disk is still full).
Recovered ExpectTheNextRunsKeepThePromise(const PurgeCase& purge, Lifecycle row,
                                          const PurgeRunner& run, bool purgeAfterRecovery = true);

// Whether the master's name holds a whole master in `row`: the old one, or
// the complete new one (the promise of a purge whose host makes the new
// master with no name; where it renames the master aside, after the rename
// and before the backup's delete, it does not).
bool MasterIsWhole(Lifecycle row);
