#include "master/purge_check.h"

#include "master/purge_pass.h"
#include "master/rotation.h"

PurgeTotals CheckPurge(ConsoleScreen& screen, const HostDirectory& directory,
                       const std::string& masterPath, const std::string& backupPath,
                       const FullDate& todayKey) {
  FoundMaster master = FindMaster(screen, directory, masterPath, backupPath, Hold::kLeased, true);
  RecordFile input = RecordFileOn(master.file, master.hostPath, masterPath);
  return RunPurgePass(screen, input, nullptr, todayKey);
}
