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
  PurgeRun run(screen);
  RunRequest request = RequestOf(commandTail);
  NameRun(run, ModeName(request.mode), request.configName);
  ShowBanner(screen, SystemDate(), SystemTime());
  ShowStatusLine(screen, StatusLineOf(request.mode));
  // Before anything is changed, so that even a killed run leaves these rows
  // in its log.
  screen.Flush();
  FullDate today = TakeToday();

  const std::string& configName = request.configName;
  if (configName.empty())
    FatalStop(run, {"Run-time parameter '.cfg' name missing.  See docs."}, SeeDocs::kNo);

  DataPaths paths = ReadDataDirectory(run, configName);
  run.masterPath = paths.masterPath;
  run.backupPath = paths.backupPath;
  HostDirectory dataDirectory = LockDataDirectory(run, paths.dataDirectory);
  if (request.mode == RunMode::kCheck) {
    PurgeTotals totals = CheckPurge(run, dataDirectory, today);
    ShowTotals(screen, totals);
    CompleteRun(run, totals);
  }
  if (request.mode == RunMode::kRecover) {
    RecoverMaster(run, dataDirectory);
    CompleteRun(run);
  }

  Hold hold = request.mode == RunMode::kApplicationStopped ? Hold::kWithoutLease : Hold::kLeased;
  MasterFiles files = RotateMaster(run, dataDirectory, hold);
  PurgeTotals totals = RunPurgePass(run, files.input, &files.output, today);
  ShowTotals(screen, totals);
  RemoveBackup(run, files);
  CompleteRun(run, totals);
}
