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
// more for a directory in none of them.
enum class Lifecycle {
  kBeforeRename = static_cast<int>(Moment::kBeforeRename),
  kAfterRename = static_cast<int>(Moment::kAfterRename),
  kUnderBothNames = static_cast<int>(Moment::kUnderBothNames),
  kDuringPass = static_cast<int>(Moment::kDuringPass),  // the new master's first bytes, where a
                                                        // power cut may have left zeros for blocks
                                                        // never written
  kExchangedBack = static_cast<int>(Moment::kExchangedBack),  // they, under the backup's name
  kAfterRemoveBackup = static_cast<int>(Moment::kBackupDeleted),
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
// old master back under its name, and no backup.
void ExpectStoppedInThePass(const PurgeCase& purge);

// Runs of the program on a purge case's directory, with these arguments.
using PurgeRunner = std::function<ProgramRun(const std::vector<std::string>& arguments)>;

enum class Recovered { kRestored, kNothing };

// The runs that follow a run that ended in `row` keep the promise: a check
// reports the state and changes nothing (bytes and times); a purge
// completes from the first and the last row and from the others stops,
// touching nothing; a recovery restores the old master (or, beside the old
// master back, deletes the new master's first records; or finds nothing to
// recover); and a purge then leaves exactly the new master an uninterrupted
// purge leaves (unless `purgeAfterRecovery` is false: the disk is still
// full).
Recovered ExpectTheNextRunsKeepThePromise(const PurgeCase& purge, Lifecycle row,
                                          const PurgeRunner& run, bool purgeAfterRecovery = true);
