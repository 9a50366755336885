#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "host/disk.h"
#include "screen/console_screen.h"

// The purge's lifecycle, in the one table the program, its stops and the
// tests read: the purge never edits the master in place; the master becomes
// the backup, a fresh master is filled from it, and only when the new
// master is on stable storage is the backup deleted. Each moment is what
// the two names hold once the run has reached it.
enum class Moment {
  kBeforeRename,    // nothing changed yet
  kAfterRename,     // the old master under the backup's name only
  kUnderBothNames,  // a link and a delete stand in for the rename, between the two
  kDuringPass,      // the new master created, receiving its records
  kExchangedBack,   // the new master named as the backup, before the rotation's exchange; or
                    // a stop's put back, between its exchange of the names and its delete
  kBackupDeleted,   // the new master complete, on stable storage, alone
};

struct MomentRow {
  Moment moment;
  std::string_view name;  // as the manual and the tests' failures say it
  std::string_view masterHolds;
  std::string_view backupHolds;
  bool backupHoldsOldMaster;  // the backup's name is where the old records are
};

inline constexpr std::array<MomentRow, 6> kLifecycle = {{
    {Moment::kBeforeRename, "before the rename", "the old master", "nothing", false},
    {Moment::kAfterRename, "after the rename", "nothing", "the old master", true},
    {Moment::kUnderBothNames, "under both names", "the old master", "the old master", true},
    {Moment::kDuringPass, "during the pass",
     "the new master's first records (none, or all of them)", "the old master, unchanged", true},
    {Moment::kExchangedBack, "old master in place", "the old master",
     "the new master's first records (none, or all of them)", false},
    {Moment::kBackupDeleted, "backup deleted", "the new master", "nothing", false},
}};

constexpr const MomentRow& RowOf(Moment moment) { return kLifecycle[static_cast<size_t>(moment)]; }

struct StopReport;

// How far the pass has come, for the grace another program's open of a held
// file leaves the run (master/lease_grace.h).
struct PassProgress {
  std::chrono::steady_clock::time_point began;  // the pass's first look
  int64_t done = 0;    // bytes of the backup (a check's master) the pass is done with
  int64_t length = 0;  // all of them
};

// The data files as the rotation holds them (the new master from its
// create on): what a stop needs to put the old master back.
struct HeldFiles {
  HostDirectory directory;
  HostFile oldMaster, newMaster;
  std::string backupFile, masterFile;  // their names on this host
  // The new master's length as the run's own writes can leave it, the one
  // in progress included: a longer file holds another program's bytes.
  int64_t newMasterBound = 0;
  // Where the run's own writes landed in the new master (host/disk.h,
  // WriteAt), and the old master's length.
  ByteRanges newMasterOwn;
  int64_t oldMasterLength = 0;
};

// The run, from its command line to its end: what a stop needs to say and
// where the run stands. The phases move `moment` on as they change the data
// files, so a stop reads its notes from it (screen/stop.h) and never from a
// probe of the disk.
struct PurgeRun {
  explicit PurgeRun(ConsoleScreen& screen) : screen(screen) {}

  ConsoleScreen& screen;
  std::string mode = "purge";  // "purge", "check" or "recovery", as the last line names it
  std::string configName;      // as given
  std::string dataDirectory;   // as the configuration writes it, its backslash kept
  std::string masterPath;      // the data files' names as the configuration writes them
  std::string backupPath;
  Moment moment = Moment::kBeforeRename;  // what this run has done to the data files
  // The backup's name held a file this run did not put there (an unfinished
  // purge left it): a stop leaves it, whatever this run's moment.
  bool foundBackup = false;
  HeldFiles held;
  PassProgress pass;
  // From the create of the new master until the backup is deleted, how a
  // stop puts the old master back under the master's name before it ends
  // (master/rotation.h): true when it did, the run's moment then
  // kBeforeRename; it adds to `lines` what the stop must say besides, and
  // stops nothing itself. nullptr while there is nothing to put back.
  bool (*putBackOldMaster)(PurgeRun& run, std::vector<std::string>* lines) = nullptr;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // Where every stop ends once its lines are composed. The program's writes
  // them and ends the process; a test's throws (testing/stop_catcher.h).
  void (*endStop)(PurgeRun& run, const StopReport& report) = nullptr;
  // The data directory's absolute path on this host, for the last line,
  // once the configuration named it (host/host_path.h, AbsoluteHostPath).
  std::string dataDirectoryHostPath;
  // Where the run's end is recorded for a monitor (--status-file=FILE;
  // screen/status_file.h), or "".
  std::string statusFile;
};
