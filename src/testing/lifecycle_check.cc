/*
 * Sorts the data directory that a purge run left behind into one Lifecycle row, and checks that
 * the runs after it behave as that row demands. SmallPurgeCase lays a case and takes the digests
 * of the old and new masters before a run can touch them; LifecycleOf compares those digests with
 * what the master's and backup's names hold now. ExpectTheNextRunsKeepThePromise takes the row and
 * makes a check, a purge, a recovery and sometimes a last purge in one directory, each starting
 * from the state the one before left.
 */
#include "testing/lifecycle_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "screen/exit_status.h"
#include "master/master_record.h"
#include "testing/expected_screen.h"

std::string NameOf(Lifecycle row) {
  // kRecordsAtRisk is numbered kLifecycle.size(), one past the table's last row, so it has no
  // Moment to look up.
  if (row == Lifecycle::kRecordsAtRisk) return "RECORDS AT RISK";
  return std::string(RowOf(static_cast<Moment>(row)).name);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Lifecycle.
void PrintTo(Lifecycle row, std::ostream* out) { *out << NameOf(row); }

PurgeCase SmallPurgeCase(const TempDir& dir, const std::string& oldMaster,
                         const std::string& newMaster) {
  LayPurge(dir, oldMaster);
  PurgeCase purge;
  purge.dir = dir.path;
  purge.oldMaster = DigestOf(purge.Master());
  purge.newMasterFile = dir.File("expected-new-master");
  WriteBytes(purge.newMasterFile, newMaster);
  purge.newMaster = DigestOf(purge.newMasterFile);
  return purge;
}

namespace {

// Whether the file at `path` holds the first bytes of the one at `whole`,
// each byte either its own or a zero that a power cut left unwritten.
bool IsFirstBytesOrZeros(const std::string& path, const std::string& whole) {
  // With "ABCD" as the whole, "A", a zero byte and "C" pass, "AXC" fails on its second byte, and
  // "ABCDE" fails because the whole runs out first. An empty or unopenable file at `path` passes
  // too, so the answer means something only for a file known to be there.
  std::ifstream part(path, std::ios::binary), full(whole, std::ios::binary);
  std::vector<char> got(1 << 20), wanted(1 << 20);
  // A last block shorter than the buffer puts the stream in its fail state; gcount keeps that
  // block from being skipped.
  while (part.read(got.data(), static_cast<std::streamsize>(got.size())) || part.gcount() > 0) {
    auto count = static_cast<size_t>(part.gcount());
    full.read(wanted.data(), static_cast<std::streamsize>(count));
    if (static_cast<size_t>(full.gcount()) != count) return false;
    for (size_t i = 0; i < count; ++i)
      if (got[i] != wanted[i] && got[i] != 0) return false;
  }
  return true;
}

}  // namespace

Lifecycle LifecycleOf(const PurgeCase& purge) {
  FileDigest master = DigestOf(purge.Master());
  FileDigest backup = DigestOf(purge.Backup());
  // The digest at the same length is tried first; the byte-by-byte reading, which allows for
  // zeros, is needed only when the digests differ.
  auto partOfNewMaster = [&](const FileDigest& digest, const std::string& path) {
    return digest.size >= 0 && digest.size <= purge.newMaster.size &&
           (digest == DigestOf(purge.newMasterFile, digest.size) ||
            IsFirstBytesOrZeros(path, purge.newMasterFile));
  };
  // The order decides where rows overlap. A complete new master also counts as part of itself, so
  // kNewMasterInPlace is tried before kOldMasterAside. Where a purge has nothing to remove, the
  // old and new digests are equal, and a master without a backup reads as kUntouched, not
  // kBackupDeleted.
  if (master == purge.oldMaster && !backup.exists) return Lifecycle::kUntouched;
  if (!master.exists && backup == purge.oldMaster) return Lifecycle::kAfterRename;
  if (master == purge.oldMaster && backup == purge.oldMaster) return Lifecycle::kUnderBothNames;
  if (backup == purge.oldMaster && master == purge.newMaster) return Lifecycle::kNewMasterInPlace;
  if (backup == purge.oldMaster && partOfNewMaster(master, purge.Master()))
    return Lifecycle::kOldMasterAside;
  if (master == purge.oldMaster && partOfNewMaster(backup, purge.Backup()))
    return Lifecycle::kNewMasterNamed;
  if (master == purge.newMaster && !backup.exists) return Lifecycle::kBackupDeleted;
  ADD_FAILURE() << "records at risk: master holds " << ToString(master) << ", backup holds "
                << ToString(backup) << "; the old master was " << ToString(purge.oldMaster)
                << ", the new master must be " << ToString(purge.newMaster);
  return Lifecycle::kRecordsAtRisk;
}

// Left out are kAfterRename, which has no master, kOldMasterAside, whose master may be cut short,
// and kRecordsAtRisk. A row added to the enum counts as not whole until it is listed here.
bool MasterIsWhole(Lifecycle row) {
  return row == Lifecycle::kUntouched || row == Lifecycle::kUnderBothNames ||
         row == Lifecycle::kNewMasterNamed || row == Lifecycle::kNewMasterInPlace ||
         row == Lifecycle::kBackupDeleted;
}

void ExpectStoppedInThePass(const PurgeCase& purge) {
  EXPECT_EQ(LifecycleOf(purge), Lifecycle::kUntouched) << "the old master not in place";
}

namespace {

const char kFound[] = "Found DATA\\SWAPWELL.BAK left by an unfinished purge.\n";

}  // namespace

Recovered ExpectTheNextRunsKeepThePromise(const PurgeCase& purge, Lifecycle row,
                                          const PurgeRunner& run, bool purgeAfterRecovery) {
  SCOPED_TRACE("the next runs, from the state " + NameOf(row));
  if (row == Lifecycle::kRecordsAtRisk) {
    ADD_FAILURE() << "no next run can mend records at risk";
    return Recovered::kNothing;
  }
  std::string data = purge.dir + "/DATA";
  const std::string kRecover = "Run " + AdvisedIn(purge.dir, "--recover");
  const std::string kNextStep = AdvisedIn(purge.dir, "--check") + " says what to do.\n";
  // True for the rows that still have a backup, where a purge must refuse and a recovery has work
  // to do. kRecordsAtRisk would count as well, had it not returned above.
  bool mid = row != Lifecycle::kUntouched && row != Lifecycle::kBackupDeleted;
  std::string advice =
      kRecover + (row == Lifecycle::kNewMasterInPlace ? " to finish the purge.\n"
                                                      : " to restore DATA\\SWAPWELL.BAK.\n");

  // A check reports the state and changes nothing, not even a file's times.
  auto before = StateOf(data);
  ProgramRun check = run({"--check", "SWAPWELL.CFG"});
  std::string report = RowsFrom(check.output, 12);
  // A stop's lines, which its rows show as the screen wraps them.
  std::string lines;
  // Without a master the missing file is reported first, as the fatal line; with one, the report
  // opens with the backup found and ends in the fatal line.
  if (row == Lifecycle::kAfterRename) {
    EXPECT_EQ(check.exitStatus, kExitRecoverableBackup);
    lines = "Can't find DATA\\SWAPWELL.DAT - FATAL!\n" + std::string(kFound) + advice;
  } else if (mid) {
    EXPECT_EQ(check.exitStatus, kExitRecoverableBackup);
    lines = kFound + advice + "See docs - FATAL!\n";
  } else {
    EXPECT_EQ(check.exitStatus, kExitComplete) << check.output;
    EXPECT_TRUE(report.starts_with(kTotalsStart)) << report;
  }
  if (!lines.empty()) {
    EXPECT_EQ(report, RowsOfLines(lines));
  }
  EXPECT_EQ(check.errorOutput, lines);
  EXPECT_EQ(StateOf(data), before) << "a check changed a file";

  // A purge completes from the master untouched and the backup deleted;
  // from the others it stops, touching nothing.
  before = StateOf(data);
  ProgramRun next = run({"SWAPWELL.CFG"});
  if (!mid) {
    EXPECT_EQ(next.exitStatus, kExitComplete) << next.output;
    EXPECT_EQ(next.errorOutput, "");
    // From kBackupDeleted this run purges the new master a second time, and must reproduce it
    // exactly.
    EXPECT_EQ(LifecycleOf(purge), Lifecycle::kBackupDeleted);
  } else {
    EXPECT_EQ(next.exitStatus, kExitFatalStop);
    // These are the check's lines with other advice: a purge points to --check, which in turn
    // points to --recover.
    std::string stop = row == Lifecycle::kAfterRename ? "Can't find DATA\\SWAPWELL.DAT - FATAL!\n" +
                                                            std::string(kFound) + kNextStep
                                                      : kFound + kNextStep + "See docs - FATAL!\n";
    EXPECT_EQ(RowsFrom(next.output, 12), RowsOfLines(stop)) << next.output;
    EXPECT_EQ(next.errorOutput, stop);
    EXPECT_EQ(StateOf(data), before);
  }

  // A recovery brings the old master back (or, beside the complete new
  // master in place, lets the old one go), and a purge then leaves what an
  // uninterrupted purge leaves.
  ProgramRun recover = run({"--recover", "SWAPWELL.CFG"});
  EXPECT_EQ(recover.exitStatus, kExitComplete) << recover.output;
  EXPECT_EQ(recover.errorOutput, "");
  std::string recovered =
      row == Lifecycle::kNewMasterNamed
          ? "Deleted DATA\\SWAPWELL.BAK, the new master of an unfinished purge.\n"
            "The master is as it was before the purge.\n"
            "Run the purge again.\n"
      : row == Lifecycle::kNewMasterInPlace
          ? "Deleted DATA\\SWAPWELL.BAK, the old master; the new master is complete.\n"
          : "Restored DATA\\SWAPWELL.DAT from DATA\\SWAPWELL.BAK.\nRun the purge again.\n";
  EXPECT_EQ(RowsFrom(recover.output, 12),
            mid ? recovered : "Nothing to recover: no DATA\\SWAPWELL.BAK.\n");
  // When `mid` is false, the purge above has already completed, so the recovery finds the new
  // master alone. kNewMasterInPlace gets there by losing its backup, and the other rows go back to
  // the old master.
  Lifecycle recoveredTo = !mid || row == Lifecycle::kNewMasterInPlace ? Lifecycle::kBackupDeleted
                                                                      : Lifecycle::kUntouched;
  EXPECT_EQ(LifecycleOf(purge), recoveredTo);
  // `purgeAfterRecovery` holds back this purge alone; the one before the recovery runs in any
  // case.
  if (mid && purgeAfterRecovery) {
    ProgramRun last = run({"SWAPWELL.CFG"});
    EXPECT_EQ(last.exitStatus, kExitComplete) << last.output;
    EXPECT_EQ(LifecycleOf(purge), Lifecycle::kBackupDeleted);
  }
  // kRestored says that the recovery had a backup to deal with, even where it deleted the old
  // master instead of bringing it back.
  return mid ? Recovered::kRestored : Recovered::kNothing;
}
