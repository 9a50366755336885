#include "testing/disk_faults.h"

namespace {

DiskCalls host;  // the calls as they were before the fault
int callsLeft;   // until the one that fails

bool Fails(std::string* reason) {
  if (--callsLeft != 0) return false;
  *reason = kInjectedReason;
  return true;
}

bool FailingCreate(const HostDirectory& directory, const std::string& path, Hold hold,
                   HostFile* file, std::string* reason) {
  return !Fails(reason) && host.createNewFile(directory, path, hold, file, reason);
}

bool FailingCreateTrial(const HostDirectory& directory, const std::string& path, Hold hold,
                        HostFile* file, std::string* reason) {
  return !Fails(reason) && host.createTrialFile(directory, path, hold, file, reason);
}

bool FailingCopyOwner(HostFile from, HostFile to, std::string* reason) {
  return !Fails(reason) && host.copyOwnerAndMode(from, to, reason);
}

Renamed FailingRename(const HostDirectory& directory, HostFile file, const std::string& from,
                      const std::string& to, std::string* reason) {
  if (Fails(reason)) return Renamed::kNotRenamed;
  return host.renameFile(directory, file, from, to, reason);
}

bool FailingRemove(const HostDirectory& directory, HostFile file, const std::string& path,
                   std::string* reason) {
  return !Fails(reason) && host.removeFile(directory, file, path, reason);
}

int64_t FailingWrite(HostFile file, const char* buffer, int64_t size, int64_t offset,
                     std::string* reason) {
  if (Fails(reason)) return -1;
  return host.writeOnceAt(file, buffer, size, offset, reason);
}

bool FailingFlush(HostFile file, std::string* reason) {
  return !Fails(reason) && host.syncFile(file, reason);
}

bool FailingFlushDirectory(const HostDirectory& directory, const std::string& path,
                           std::string* reason) {
  return !Fails(reason) && host.syncDirectoryOf(directory, path, reason);
}

}  // namespace

DiskFault::DiskFault(DiskCall call, int nth) : saved(diskCalls) {
  host = diskCalls;
  callsLeft = nth;
  switch (call) {
    case DiskCall::kCreate: diskCalls.createNewFile = FailingCreate; break;
    case DiskCall::kCreateTrial: diskCalls.createTrialFile = FailingCreateTrial; break;
    case DiskCall::kCopyOwner: diskCalls.copyOwnerAndMode = FailingCopyOwner; break;
    case DiskCall::kRename: diskCalls.renameFile = FailingRename; break;
    case DiskCall::kRemove: diskCalls.removeFile = FailingRemove; break;
    case DiskCall::kWrite: diskCalls.writeOnceAt = FailingWrite; break;
    case DiskCall::kFlush: diskCalls.syncFile = FailingFlush; break;
    case DiskCall::kFlushDirectory: diskCalls.syncDirectoryOf = FailingFlushDirectory; break;
  }
}

DiskFault::~DiskFault() { diskCalls = saved; }
