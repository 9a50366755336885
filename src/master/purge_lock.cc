#include "master/purge_lock.h"

#include "host/host_error.h"
#include "host/host_path.h"
#include "screen/stop.h"

HostDirectory LockDataDirectory(ConsoleScreen& screen, const std::string& dataDirectory) {
  HostDirectory directory;
  std::string reason;
  switch (LockDirectory(HostPathFor(dataDirectory), &directory, &reason)) {
    case DirectoryLock::kLocked:
    case DirectoryLock::kNoDirectory: break;
    case DirectoryLock::kHeldByAnother:
      FatalStop(screen, {"Another purge of " + dataDirectory + " is running.", kSeeDocsFatal});
    case DirectoryLock::kFailed: FailureStop(screen, {HostError("locking", dataDirectory, reason)});
  }
  return directory;
}
