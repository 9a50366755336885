#include "master/purge_lock.h"

#include "host/host_error.h"
#include "host/host_path.h"
#include "screen/stop.h"
#include "master/data_file_stops.h"

HostDirectory LockDataDirectory(PurgeRun& run, const std::string& dataDirectory) {
  HostDirectory directory;
  std::string reason;
  std::string path = HostPathFor(dataDirectory);
  DirectoryLock lock = LockDirectory(path, &directory, &reason);
  // A holder that the host no longer shows let go between the lock and the
  // look (a purge that just ended): the directory is tried once more.
  if (lock == DirectoryLock::kHeldByAnother && !HeldByAnotherPurge(path))
    lock = LockDirectory(path, &directory, &reason);
  switch (lock) {
    case DirectoryLock::kLocked: break;
    // Never a run by path, unlocked: a directory that appears just after
    // would be purged beside another purge.
    case DirectoryLock::kNoDirectory:
      FatalStop(run, {MasterNotFound(run.masterPath)}, SeeDocs::kNo);
    case DirectoryLock::kHeldByAnother:
      if (HeldByAnotherPurge(path))
        FatalStop(run, {"Another purge of " + dataDirectory + " is running."});
      FatalStop(run, {"Another purge or program holds " + dataDirectory + " locked."});
    case DirectoryLock::kFailed: FailureStop(run, {HostError("locking", dataDirectory, reason)});
  }
  return directory;
}
