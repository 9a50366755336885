/*
 * Compares the data directory's free bytes with what a new master would take, and stops the run
 * when they fall short. The first comparison supposes that no record goes; if that does not fit, a
 * counting pass gives the real number and the free space is looked at afresh.
 */
#include "master/new_master_room.h"

#include "host/host_error.h"
#include "host/host_path.h"
#include "screen/stop.h"
#include "master/master_record.h"
#include "master/purge_pass.h"

namespace {

// The bytes free where the new master goes, or the run's stop.
int64_t FreeBytes(PurgeRun& run, const HostDirectory& directory) {
  int64_t free = 0;
  std::string reason;
  if (!FreeSpaceOf(directory, HostPathFor(run.masterPath), &free, &reason))
    FailureStop(run, {HostError("looking at the free space of", run.dataDirectory, reason)});
  return free;
}

}  // namespace

int64_t NewMasterNeeds(int64_t retained) {
  // For 1000 records: 284000 bytes, 4437 for the 64th part and 65536 more, 353973 in all. With
  // none retained, 65536 are still asked for.
  int64_t bytes = retained * kRecordBytes;
  return bytes + bytes / 64 + (int64_t{64} << 10);
}

void StopIfNoRoomFor(PurgeRun& run, const HostDirectory& directory, int64_t retained) {
  int64_t free = FreeBytes(run, directory);
  int64_t needs = NewMasterNeeds(retained);
  if (free >= needs) return;
  FatalStop(run, {run.dataDirectory + " has " + std::to_string(free) +
                  " bytes free; the new master needs " + std::to_string(needs) + "."});
}

void StopIfNoRoomForNewMaster(PurgeRun& run, const HostDirectory& directory, HostFile master,
                              const std::string& hostPath, int64_t length, const FullDate& today) {
  if (FreeBytes(run, directory) >= NewMasterNeeds(length / kRecordBytes)) return;
  RecordFile counted = RecordFileOn(master, hostPath, run.masterPath);
  // Set even for a length of 0: an empty list would pick the whole file, later appends included.
  counted.only = {{0, length}};
  PurgeTotals totals = RunPurgePass(run, counted, nullptr, nullptr, today);
  StopIfNoRoomFor(run, directory, totals.retained);
}
