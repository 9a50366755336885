#include "run/run_sequence.h"

#include "host/clock.h"
#include "screen/pictures.h"
#include "screen/stop.h"
#include "config/data_directory.h"
#include "master/purge_check.h"
#include "master/purge_lock.h"
#include "master/purge_pass.h"
#include "master/recovery.h"
#include "master/rotation.h"
#include "run/command_option.h"

namespace {

StatusLine StatusLineOf(RunMode mode) {
  switch (mode) {
    case RunMode::kCheck: return StatusLine::kCheck;
    case RunMode::kRecover: return StatusLine::kRecovery;
    case RunMode::kPurge:
    case RunMode::kApplicationStopped: break;
  }
  return StatusLine::kPurge;
}

// The run as the last line of a log names it.
const char* ModeName(RunMode mode) {
  switch (mode) {
    case RunMode::kCheck: return "check";
    case RunMode::kRecover: return "recovery";
    case RunMode::kPurge:
    case RunMode::kApplicationStopped: break;
  }
  return "purge";
}

}  // namespace

void RunDailyPurge(ConsoleScreen& screen, const std::string& commandTail) {
  RunRequest request = RequestOf(commandTail);
  NameRun(ModeName(request.mode), request.configName);
  ShowBanner(screen, SystemDate(), SystemTime());
  ShowStatusLine(screen, StatusLineOf(request.mode));
  // Before anything is changed, so that even a killed run leaves these rows
  // in its log.
  screen.Flush();
  FullDate todayKey = TakeTodayKey();

  const std::string& configName = request.configName;
  if (configName.empty()) FatalStop(screen, {"Run-time parameter '.cfg' name missing.  See docs."});

  DataPaths paths = ReadDataDirectory(screen, configName);
  HostDirectory dataDirectory = LockDataDirectory(screen, paths.dataDirectory);
  if (request.mode == RunMode::kCheck) {
    PurgeTotals totals =
        CheckPurge(screen, dataDirectory, paths.masterPath, paths.backupPath, todayKey);
    ShowTotals(screen, totals);
    CompleteRun(screen, totals);
  }
  if (request.mode == RunMode::kRecover) {
    RecoverMaster(screen, dataDirectory, paths.masterPath, paths.backupPath);
    CompleteRun(screen);
  }
  NoteBackup(paths.backupPath);

  Hold hold = request.mode == RunMode::kApplicationStopped ? Hold::kLeasedWhereGranted : Hold::kLeased;
  MasterFiles files = RotateMaster(screen, dataDirectory, paths.masterPath, paths.backupPath, hold);
  PurgeTotals totals = RunPurgePass(screen, files.input, &files.output, todayKey);
  ShowTotals(screen, totals);
  RemoveBackup(screen, files);
  CompleteRun(screen, totals);
}
