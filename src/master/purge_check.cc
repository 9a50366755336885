#include "master/purge_check.h"

#include "master/purge_pass.h"
#include "master/rotation.h"

PurgeTotals CheckPurge(PurgeRun& run, const HostDirectory& directory, const FullDate& today) {
  FoundMaster master = FindMaster(run, directory, Hold::kLeased, true);
  RecordFile input = RecordFileOn(master.file, master.hostPath, run.masterPath);
  return RunPurgePass(run, input, nullptr, today);
}
