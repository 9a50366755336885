#include "testing/disk_faults.h"

namespace {

DiskCalls host;    // the calls as they were before the first fault that lives
int faultsLiving;  // faults of several calls may live at once
int callsLeft[static_cast<int>(DiskCall::kCutBack) + 1];  // of each call, until the one
                                                          // that fails
Refusal refusals[static_cast<int>(DiskCall::kCutBack) + 1];

bool Fails(DiskCall call, std::string* reason) {
  if (--callsLeft[static_cast<int>(call)] != 0) return false;
  *reason = kInjectedReason;
  return true;
}

bool FailingCreate(const HostDirectory& directory, const std::string& path, Hold hold,
                   HostFile* file, std::string* reason) {
  return !Fails(DiskCall::kCreate, reason) &&
         host.createNewFile(directory, path, hold, file, reason);
}

bool FailingCreateTrial(const HostDirectory& directory, const std::string& path, Hold hold,
                        HostFile* file, std::string* reason) {
  return !Fails(DiskCall::kCreateTrial, reason) &&
         host.createTrialFile(directory, path, hold, file, reason);
}

Nameless FailingCreateNameless(const HostDirectory& directory, const std::string& path, Hold hold,
                               HostFile* file, std::string* reason) {
  if (Fails(DiskCall::kCreateNameless, reason))
    return refusals[static_cast<int>(DiskCall::kCreateNameless)] == Refusal::kNotOffered
               ? Nameless::kNotOffered
               : Nameless::kFailed;
  return host.createNamelessFile(directory, path, hold, file, reason);
}

bool FailingLinkNameless(const HostDirectory& directory, HostFile file, const std::string& path,
                         std::string* reason) {
  return !Fails(DiskCall::kLinkNameless, reason) &&
         host.linkNamelessFile(directory, file, path, reason);
}

bool FailingCopyOwner(HostFile from, HostFile to, std::string* reason) {
  return !Fails(DiskCall::kCopyOwner, reason) && host.copyOwnerAndMode(from, to, reason);
}

Renamed FailingRename(const HostDirectory& directory, HostFile file, const std::string& from,
                      const std::string& to, std::string* reason) {
  if (Fails(DiskCall::kRename, reason)) return Renamed::kNotRenamed;
  return host.renameFile(directory, file, from, to, reason);
}

InPlace FailingPutInPlace(const HostDirectory& directory, HostFile file, const std::string& from,
                          HostFile* replaced, const std::string& to, std::string* reason) {
  if (Fails(DiskCall::kPutInPlace, reason))
    return refusals[static_cast<int>(DiskCall::kPutInPlace)] == Refusal::kNotOffered
               ? InPlace::kNotOffered
               : InPlace::kUnchanged;
  return host.putInPlaceOf(directory, file, from, replaced, to, reason);
}

bool FailingRemove(const HostDirectory& directory, HostFile file, const std::string& path,
                   std::string* reason) {
  return !Fails(DiskCall::kRemove, reason) && host.removeFile(directory, file, path, reason);
}

int64_t FailingWrite(HostFile file, const char* buffer, int64_t size, int64_t offset,
                     int64_t* landedAt, std::string* reason) {
  if (Fails(DiskCall::kWrite, reason)) return -1;
  return host.writeOnceAt(file, buffer, size, offset, landedAt, reason);
}

bool FailingFlush(HostFile file, std::string* reason) {
  return !Fails(DiskCall::kFlush, reason) && host.syncFile(file, reason);
}

bool FailingFlushDirectory(const HostDirectory& directory, const std::string& path,
                           std::string* reason) {
  return !Fails(DiskCall::kFlushDirectory, reason) && host.syncDirectoryOf(directory, path, reason);
}

bool FailingCutBack(HostFile file, int64_t length, std::string* reason) {
  return !Fails(DiskCall::kCutBack, reason) && host.cutFileBack(file, length, reason);
}

}  // namespace

DiskFault::DiskFault(DiskCall call, int nth, Refusal refusal) : saved(diskCalls) {
  if (faultsLiving++ == 0) host = diskCalls;
  callsLeft[static_cast<int>(call)] = nth;
  refusals[static_cast<int>(call)] = refusal;
  switch (call) {
    case DiskCall::kCreate: diskCalls.createNewFile = FailingCreate; break;
    case DiskCall::kCreateTrial: diskCalls.createTrialFile = FailingCreateTrial; break;
    case DiskCall::kCreateNameless: diskCalls.createNamelessFile = FailingCreateNameless; break;
    case DiskCall::kLinkNameless: diskCalls.linkNamelessFile = FailingLinkNameless; break;
    case DiskCall::kCopyOwner: diskCalls.copyOwnerAndMode = FailingCopyOwner; break;
    case DiskCall::kRename: diskCalls.renameFile = FailingRename; break;
    case DiskCall::kPutInPlace: diskCalls.putInPlaceOf = FailingPutInPlace; break;
    case DiskCall::kRemove: diskCalls.removeFile = FailingRemove; break;
    case DiskCall::kWrite: diskCalls.writeOnceAt = FailingWrite; break;
    case DiskCall::kFlush: diskCalls.syncFile = FailingFlush; break;
    case DiskCall::kFlushDirectory: diskCalls.syncDirectoryOf = FailingFlushDirectory; break;
    case DiskCall::kCutBack: diskCalls.cutFileBack = FailingCutBack; break;
  }
}

DiskFault::~DiskFault() {
  diskCalls = saved;
  --faultsLiving;
}
