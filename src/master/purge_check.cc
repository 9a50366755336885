#include "master/purge_check.h"

#include "host/host_error.h"
#include "screen/stop.h"
#include "master/data_file_stops.h"
#include "master/new_master_room.h"
#include "master/purge_pass.h"
#include "master/recovery.h"
#include "master/rotation.h"

namespace {

// The new master as the purge will make it, tried and dropped: created in
// the data directory, held alone, given the master's owner and mode. Each
// failure is the purge's own stop.
void TryNewMaster(PurgeRun& run, const HostDirectory& directory, const FoundMaster& master) {
  HostFile trial;
  std::string reason;
  if (!CreateTrialFile(directory, master.hostPath, Hold::kLeased, &trial, &reason))
    FailureStop(run, CreateFailure(directory, master.hostPath, run.masterPath, reason));
  if (trial.handle == -1) return;  // no file without a name: the right to create one was tried
  bool given = CopyOwnerAndMode(master.file, trial, &reason);
  std::string closing;
  CloseFile(&trial, &closing);
  if (!given)
    FailureStop(run, {HostError("setting the owner and mode of", run.masterPath, reason)});
}

}  // namespace

PurgeTotals CheckPurge(PurgeRun& run, const HostDirectory& directory, const FullDate& today) {
  FoundMaster master = FindMaster(run, directory, Hold::kLeased);
  if (master.backupLeft) {
    // Worked out before the stop: a recovery's plan may itself stop the run.
    RecoveryOutlook outlook = RecoveryAdvice(run, directory);
    StopForLeftBackup(run, master, outlook.advice,
                      outlook.canRestore ? kExitRecoverableBackup : kExitFatalStop);
  }
  TryNewMaster(run, directory, master);
  // The master as found: what another program appends meanwhile is its own.
  RecordFile input = RecordFileOn(master.file, master.hostPath, run.masterPath);
  input.only = {{0, master.stamp.length}};
  PurgeTotals totals = RunPurgePass(run, input, nullptr, nullptr, today);
  StopIfNoRoomFor(run, directory, totals.retained);
  return totals;
}
