#include "master/purge_lock.h"

#include "host/disk.h"
#include "host/host_error.h"
#include "host/host_path.h"
#include "screen/stop.h"

void LockDataDirectory(ConsoleScreen& screen, const std::string& dataDirectory) {
  std::string reason;
  switch (LockDirectory(HostPathFor(dataDirectory), &reason)) {
    case DirectoryLock::kLocked:
    case DirectoryLock::kNoDirectory:
      return;
    case DirectoryLock::kHeldByAnother:
      FatalStop(screen, {"Another purge of " + dataDirectory + " is running.", "See docs - FATAL!"});
    case DirectoryLock::kFailed:
      FailureStop(screen, {HostError("locking", dataDirectory, reason)});
  }
}
