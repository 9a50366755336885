#include "master/purge_check.h"

#include "master/purge_pass.h"
#include "master/rotation.h"

PurgeTotals CheckPurge(PurgeRun& run, const HostDirectory& directory, const std::string& masterPath,
                       const std::string& backupPath, const FullDate& today) {
  FoundMaster master = FindMaster(run, directory, masterPath, backupPath, Hold::kLeased, true);
  RecordFile input = RecordFileOn(master.file, master.hostPath, masterPath);
  return RunPurgePass(run, input, nullptr, today);
}
