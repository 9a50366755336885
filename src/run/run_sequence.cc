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

}  // namespace

void RunDailyPurge(ConsoleScreen& screen, const std::string& commandTail) {
  RunRequest request = RequestOf(commandTail);
  ShowBanner(screen, SystemDate(), SystemTime());
  ShowStatusLine(screen, StatusLineOf(request.mode));
  FullDate todayKey = TakeTodayKey();

  const std::string& configName = request.configName;
  if (configName.empty())
    FatalStop(screen, {"Run-time parameter '.cfg' name missing.  See docs."});

  DataPaths paths = ReadDataDirectory(screen, configName);
  HostDirectory dataDirectory = LockDataDirectory(screen, paths.dataDirectory);
  if (request.mode == RunMode::kCheck) {
    ShowTotals(screen,
               CheckPurge(screen, dataDirectory, paths.masterPath, paths.backupPath, todayKey));
    EndRun(screen, kExitComplete);
  }
  if (request.mode == RunMode::kRecover) {
    RecoverMaster(screen, dataDirectory, paths.masterPath, paths.backupPath);
    EndRun(screen, kExitComplete);
  }

  Hold hold = request.mode == RunMode::kApplicationStopped ? Hold::kWithoutLease : Hold::kLeased;
  MasterFiles files =
      RotateMaster(screen, dataDirectory, paths.masterPath, paths.backupPath, hold);
  PurgeTotals totals = RunPurgePass(screen, files.input, &files.output, todayKey);
  ShowTotals(screen, totals);
  RemoveBackup(screen, files);
  EndRun(screen, kExitComplete);
}
