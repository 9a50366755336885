/*
 * Carries one purge, check or recovery from the banner to the end of the process. RunDailyPurge
 * does what the modes share: it fills the PurgeRun, draws the opening rows, reads the
 * configuration and locks the data directory. It then hands the same PurgeRun, the held directory
 * and one date to the phases of the mode asked for, which end in CompleteRun and do not return.
 */
#include "run/run_sequence.h"

#include <cstdlib>

#include "host/clock.h"
#include "host/host_path.h"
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

// The rotation is filled by RotateMaster, read and written through by the pass, and then handed on
// to the last two file steps, so these calls cannot change places.
[[noreturn]] void PurgePhases(PurgeRun& run, const RunRequest& request,
                              const HostDirectory& dataDirectory, const FullDate& today) {
  Rotation rotation;
  RotateMaster(run, rotation, dataDirectory, request.hold, today);
  PurgeTotals totals = RunPurgePass(run, rotation.input, &rotation.output, &rotation.held, today);
  PutNewMasterInPlace(run, rotation, today, &totals);
  ShowTotals(run.screen, totals);
  // Comes after the new master is in place: until then the backup holds the old records.
  RemoveBackup(run, rotation);
  CompleteRun(run, totals);
}

[[noreturn]] void CheckPhases(PurgeRun& run, const HostDirectory& dataDirectory,
                              const FullDate& today) {
  PurgeTotals totals = CheckPurge(run, dataDirectory, today);
  ShowTotals(run.screen, totals);
  CompleteRun(run, totals);
}

// Nothing is counted here, so the run completes without totals.
[[noreturn]] void RecoveryPhases(PurgeRun& run, const HostDirectory& dataDirectory,
                                 const FullDate& today) {
  RecoverMaster(run, dataDirectory, today);
  CompleteRun(run);
}

}  // namespace

void RunDailyPurge(ConsoleScreen& screen, const std::string& commandTail) {
  PurgeRun run(screen);
  RunRequest request = RequestOf(commandTail);
  NameRun(run, request.mode, request.configName);
  // Set ahead of the first possible stop below, so that the run already carries it there.
  run.statusFile = request.statusFile;
  ShowBanner(screen, SystemDate(), SystemTime());
  ShowStatusLine(screen, RowOf(request.mode).statusLine);
  // Before anything is changed, so that even a killed run leaves these rows
  // in its log.
  screen.Flush();
  // Taken once for all phases, so a run that passes midnight still works with one date.
  FullDate today = TakeToday();

  const std::string& configName = request.configName;
  // Reached also by a tail of options alone, such as "--check" or "--".
  if (configName.empty())
    FatalStop(run, {"Run-time parameter '.cfg' name missing.  See docs."}, SeeDocs::kNo);

  DataPaths paths = ReadDataDirectory(run, configName);
  run.dataDirectory = paths.dataDirectory;
  run.masterPath = paths.masterPath;
  run.backupPath = paths.backupPath;
  run.dataDirectoryHostPath = AbsoluteHostPath(HostPathFor(paths.dataDirectory));
  // The phases borrow this by reference; as they never return, it lives until the process ends.
  HostDirectory dataDirectory = LockDataDirectory(run, paths.dataDirectory);
  // Each mode's own phases, from the held data directory to the run's end.
  switch (request.mode) {
    // No break is needed while the phases are [[noreturn]]; one that returned would fall into the
    // next mode's.
    case RunMode::kPurge: PurgePhases(run, request, dataDirectory, today);
    case RunMode::kCheck: CheckPhases(run, dataDirectory, today);
    case RunMode::kRecovery: RecoveryPhases(run, dataDirectory, today);
  }
  std::abort();  // never reached: each mode's phases end the run
}
