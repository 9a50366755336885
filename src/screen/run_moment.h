#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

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
  kBackupDeleted,   // the new master complete, on stable storage, alone
};

struct MomentRow {
  Moment moment;
  std::string_view name;  // as the manual and the tests' failures say it
  std::string_view masterHolds;
  std::string_view backupHolds;
  bool backupHoldsOldMaster;  // the backup's name is where the old records are
};

inline constexpr std::array<MomentRow, 5> kLifecycle = {{
    {Moment::kBeforeRename, "before the rename", "the old master", "nothing", false},
    {Moment::kAfterRename, "after the rename", "nothing", "the old master", true},
    {Moment::kUnderBothNames, "under both names", "the old master", "the old master", true},
    {Moment::kDuringPass, "during the pass",
     "the new master's first records (none, or all of them)", "the old master, unchanged", true},
    {Moment::kBackupDeleted, "after RemoveBackup", "the new master", "nothing", false},
}};

constexpr const MomentRow& RowOf(Moment moment) { return kLifecycle[static_cast<size_t>(moment)]; }

struct StopReport;

// The run, from its command line to its end: what a stop needs to say and
// where the run stands. The phases move `moment` on as they change the data
// files, so a stop reads its notes from it (screen/stop.h) and never from a
// probe of the disk.
struct PurgeRun {
  explicit PurgeRun(ConsoleScreen& screen) : screen(screen) {}

  ConsoleScreen& screen;
  std::string mode = "purge";  // "purge", "check" or "recovery", as the last line names it
  std::string configName;      // as given
  std::string masterPath;      // the data files' names as the configuration writes them
  std::string backupPath;
  Moment moment = Moment::kBeforeRename;  // what this run has done to the data files
  // The backup's name held a file this run did not put there (an unfinished
  // purge left it): a stop leaves it, whatever this run's moment.
  bool foundBackup = false;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // Where every stop ends once its lines are composed. The program's writes
  // them and ends the process; a test's throws (testing/stop_catcher.h).
  void (*endStop)(PurgeRun& run, const StopReport& report) = nullptr;
};
