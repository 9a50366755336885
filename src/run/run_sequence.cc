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
    case RunMode::kPurge: break;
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
  LockDataDirectory(screen, paths.dataDirectory);
  if (request.mode == RunMode::kCheck) {
    ShowTotals(screen, CheckPurge(screen, paths.masterPath, paths.backupPath, todayKey));
    EndRun(screen, kExitComplete);
  }
  if (request.mode == RunMode::kRecover) {
    RecoverMaster(screen, paths.masterPath, paths.backupPath);
    EndRun(screen, kExitComplete);
  }

  MasterFiles files = RotateMaster(screen, paths.masterPath, paths.backupPath);
  PurgeTotals totals = RunPurgePass(screen, files.input, &files.output, todayKey);
  ShowTotals(screen, totals);
  RemoveBackup(screen, files);
  EndRun(screen, kExitComplete);
}
