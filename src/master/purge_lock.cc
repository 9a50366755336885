#include "master/purge_lock.h"

#include "host/host_error.h"
#include "host/host_path.h"
#include "screen/stop.h"

HostDirectory LockDataDirectory(PurgeRun& run, const std::string& dataDirectory) {
  HostDirectory directory;
  std::string reason;
  switch (LockDirectory(HostPathFor(dataDirectory), &directory, &reason)) {
    case DirectoryLock::kLocked:
    case DirectoryLock::kNoDirectory: break;
    case DirectoryLock::kHeldByAnother:
      FatalStop(run, {"Another purge of " + dataDirectory + " is running."});
    case DirectoryLock::kFailed: FailureStop(run, {HostError("locking", dataDirectory, reason)});
  }
  return directory;
}
