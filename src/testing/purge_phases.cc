/*
 * Runs a purge's phases in the calling process over one Rotation, which carries the open files
 * from step to step: the pass reads its input and writes its output, and the phases after it work
 * on the same object, so their order is fixed.
 */
#include "testing/purge_phases.h"

#include "master/purge_pass.h"

PurgeTotals PurgeInProcess(PurgeRun& run, Rotation& rotation, Hold hold,
                           const HostDirectory& directory) {
  RotateMaster(run, rotation, directory, hold, kTestsToday);
  PurgeTotals totals =
      RunPurgePass(run, rotation.input, &rotation.output, &rotation.held, kTestsToday);
  PutNewMasterInPlace(run, rotation, kTestsToday, &totals);
  RemoveBackup(run, rotation);
  return totals;
}

void CloseHeldFiles(Rotation& rotation) {
  std::string reason;
  for (HostFile* file : {&rotation.held.oldMaster, &rotation.held.newMaster})
    if (file->handle != -1) CloseFile(file, &reason);
  // Input and output hold copies of these files, refreshed here to agree with the closed ones.
  rotation.input.file = rotation.held.oldMaster;
  rotation.output.file = rotation.held.newMaster;
}

bool MakesNamelessFiles(const TempDir& dir) {
  HostFile file;
  std::string reason;
  if (CreateNamelessFile(HostDirectory{}, dir.File("SWAPWELL.DAT"), Hold::kLeased, &file,
                         &reason) != Nameless::kCreated)
    return false;
  // A file without a name vanishes with its last descriptor, so the probe leaves nothing behind.
  CloseFile(&file, &reason);
  return true;
}

InProcessPurge::InProcessPurge(const std::string& oldMaster)
    : master(dir.File("SWAPWELL.DAT")), backup(dir.File("SWAPWELL.BAK")) {
  WriteBytes(master, oldMaster);
  caught.run.masterPath = master;
  caught.run.backupPath = backup;
}
