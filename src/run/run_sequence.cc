#include "run/run_sequence.h"

#include "host/clock.h"
#include "screen/pictures.h"
#include "screen/stop.h"
#include "config/data_directory.h"
#include "master/purge_lock.h"
#include "master/purge_pass.h"
#include "master/rotation.h"

void RunDailyPurge(ConsoleScreen& screen, const std::string& commandTail) {
  ShowBanner(screen, SystemDate(), SystemTime());
  ShowStatusLine(screen);
  FullDate todayKey = TakeTodayKey();

  const std::string& configName = commandTail;
  if (configName.empty())
    FatalStop(screen, {"Run-time parameter '.cfg' name missing.  See docs."});

  DataPaths paths = ReadDataDirectory(screen, configName);
  LockDataDirectory(screen, paths.dataDirectory);
  MasterFiles files = RotateMaster(screen, paths.masterPath, paths.backupPath);
  PurgeTotals totals = RunPurgePass(screen, files.input, files.output, todayKey);
  ShowTotals(screen, totals);
  RemoveBackup(screen, files);
  EndRun(screen, kExitComplete);
}
