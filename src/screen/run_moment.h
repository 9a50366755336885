#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "host/disk.h"
#include "screen/console_screen.h"
#include "screen/purge_totals.h"

// The purge's lifecycle, in the one table the program, its stops and the
// tests read: the purge never edits the master in place; a fresh master is
// filled from it, and only when the new master is on stable storage is the
// old one deleted. Where the host makes a file with no name and exchanges
// two names in one step, the new master is built with no name beside the
// live master and put in place in one exchange at the end, so that the
// master's name holds a whole master at every instant; elsewhere the
// master is renamed to the backup first and the new master created under
// its name. Each moment is what the two names hold once the run has
// reached it.
enum class Moment {
  kUntouched,         // nothing named changed (a new master without a name may be filling)
  kAfterRename,       // the old master under the backup's name only
  kUnderBothNames,    // a link and a delete stand in for the rename, between the two
  kOldMasterAside,    // the new master created under the master's name, receiving its records
  kNewMasterNamed,    // the new master under the backup's name, beside the old master in place
  kNewMasterInPlace,  // the two names exchanged: the complete new master in place
  kBackupDeleted,     // the new master complete, on stable storage, alone
};

struct MomentRow {
  Moment moment;
  std::string_view name;  // as the manual and the tests' failures say it
  std::string_view masterHolds;
  std::string_view backupHolds;
  bool backupHoldsOldMaster;  // the backup's name is where the old records are
};

inline constexpr std::array<MomentRow, 7> kLifecycle = {{
    {Moment::kUntouched, "master untouched",
     "the old master (with what another program added to it)", "nothing", false},
    {Moment::kAfterRename, "after the rename", "nothing", "the old master", true},
    {Moment::kUnderBothNames, "under both names", "the old master", "the old master", true},
    {Moment::kOldMasterAside, "old master aside",
     "the new master's first records (none, or all of them)", "the old master, unchanged", true},
    {Moment::kNewMasterNamed, "new master named", "the old master",
     "the new master's records (all of them, or its first ones)", false},
    {Moment::kNewMasterInPlace, "new master in place", "the complete new master", "the old master",
     true},
    {Moment::kBackupDeleted, "backup deleted", "the new master", "nothing", false},
}};

constexpr const MomentRow& RowOf(Moment moment) { return kLifecycle[static_cast<size_t>(moment)]; }

// What the run was asked to do: the modes' table (run/command_option.cc)
// holds a row for each.
enum class RunMode { kPurge, kCheck, kRecovery };

// The run as its last line and its status file name it: "purge", "check"
// or "recovery".
constexpr std::string_view NameOf(RunMode mode) {
  switch (mode) {
    case RunMode::kPurge: break;
    case RunMode::kCheck: return "check";
    case RunMode::kRecovery: return "recovery";
  }
  return "purge";
}

using StopLines = std::vector<std::string>;

// The end of a run as composed, handed to the run's `end` (screen/stop.h):
// a complete run's (exit status 0, no lines) or a stop's.
struct RunEnd {
  StopLines lines;  // a stop's every line, the notes included
  int exitStatus = 0;
  int signal = 0;                       // the signal that ends the process, or 0
  const PurgeTotals* totals = nullptr;  // a complete purge's or check's
};

struct Rotation;  // master/rotation.h: what the run holds of the data files while it changes them

// The run, from its command line to its end: what a stop needs to say and
// where the run stands. The phases move `moment` on as they change the data
// files, so a stop reads its notes from it (screen/stop.h) and never from a
// probe of the disk.
struct PurgeRun {
  explicit PurgeRun(ConsoleScreen& screen) : screen(screen) {}

  ConsoleScreen& screen;
  RunMode mode = RunMode::kPurge;
  std::string configName;     // as given
  std::string dataDirectory;  // as the configuration writes it, its backslash kept
  std::string masterPath;     // the data files' names as the configuration writes them
  std::string backupPath;
  Moment moment = Moment::kUntouched;  // what this run has done to the data files
  // The backup's name held a file this run did not put there (an unfinished
  // purge left it): a stop leaves it, whatever this run's moment.
  bool foundBackup = false;
  // From the new master's create until the backup is deleted: the files the
  // rotation holds, and how a stop undoes what the rotation has done so far
  // before it ends (master/rotation.h): true when the files are as before
  // the run (the moment then kUntouched); it adds to `lines` what the stop
  // must say besides, and stops nothing itself. nullptr while there is
  // nothing to undo.
  Rotation* rotation = nullptr;
  bool (*undo)(PurgeRun& run, std::vector<std::string>* lines) = nullptr;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // Where the run ends, complete or stopped, once its end is composed
  // (screen/stop.h). The program's writes it and ends the process; a test's
  // throws it (testing/stop_catcher.h).
  void (*end)(PurgeRun& run, const RunEnd& end) = nullptr;
  // The data directory's absolute path on this host, for the last line,
  // once the configuration named it (host/host_path.h, AbsoluteHostPath).
  std::string dataDirectoryHostPath;
  // Where the run's end is recorded for a monitor (--status-file=FILE;
  // screen/status_file.h), or "".
  std::string statusFile;
};
