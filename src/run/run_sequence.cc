#include "run/run_sequence.h"

#include <cstdlib>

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

void RunDailyPurge(ConsoleScreen& screen, const std::string& commandTail) {
  RunRequest request = RequestOf(commandTail);
  NameRun(request.mode->name, request.configName);
  ShowBanner(screen, SystemDate(), SystemTime());
  ShowStatusLine(screen, request.mode->statusLine);
  // Before anything is changed, so that even a killed run leaves these rows
  // in its log.
  screen.Flush();
  FullDate todayKey = TakeTodayKey();

  const std::string& configName = request.configName;
  if (configName.empty()) FatalStop(screen, {"Run-time parameter '.cfg' name missing.  See docs."});

  DataPaths paths = ReadDataDirectory(screen, configName);
  HostDirectory dataDirectory = LockDataDirectory(screen, paths.dataDirectory);
  request.mode->run(screen, request, dataDirectory, paths, todayKey);
  std::abort();  // never reached: each mode's phases end the run
}

void PurgePhases(ConsoleScreen& screen, const RunRequest& request,
                 const HostDirectory& dataDirectory, const DataPaths& paths,
                 const FullDate& todayKey) {
  NoteBackup(paths.backupPath);
  MasterFiles files =
      RotateMaster(screen, dataDirectory, paths.masterPath, paths.backupPath, request.hold);
  PurgeTotals totals = RunPurgePass(screen, files.input, &files.output, todayKey);
  ShowTotals(screen, totals);
  RemoveBackup(screen, files);
  CompleteRun(screen, totals);
}

void CheckPhases(ConsoleScreen& screen, const RunRequest&, const HostDirectory& dataDirectory,
                 const DataPaths& paths, const FullDate& todayKey) {
  PurgeTotals totals =
      CheckPurge(screen, dataDirectory, paths.masterPath, paths.backupPath, todayKey);
  ShowTotals(screen, totals);
  CompleteRun(screen, totals);
}

void RecoveryPhases(ConsoleScreen& screen, const RunRequest&, const HostDirectory& dataDirectory,
                    const DataPaths& paths, const FullDate&) {
  RecoverMaster(screen, dataDirectory, paths.masterPath, paths.backupPath);
  CompleteRun(screen);
}
