#include "master/rotation.h"

#include "host/file_exists.h"
#include "host/host_error.h"
#include "host/host_path.h"
#include "host/process.h"
#include "screen/stop.h"
#include "master/data_file_stops.h"
#include "master/new_master_room.h"
#include "master/own_bytes_note.h"
#include "master/recovery.h"

namespace {

// Stops the run, writing nothing more, when another program began to open
// either file.
void StopIfOpenedElsewhere(PurgeRun& run, RecordFile& input, RecordFile* output) {
  if (OpenedElsewhere(input.file))
    FailureStop(run, {HostError("reading", input.writtenPath, kOpenedElsewhere)});
  if (output != nullptr && OpenedElsewhere(output->file))
    FailureStop(run, {HostError("writing", output->writtenPath, kOpenedElsewhere)});
}

// Both files still held alone, and the new master as long as what the run
// wrote into it: nothing of another program's can be in its way.
void VerifyHold(PurgeRun& run, RecordFile& input, RecordFile& output) {
  StopIfOpenedElsewhere(run, input, &output);
  std::string reason;
  FileStamp stamp;
  if (!StampOf(output.file, &stamp, &reason))
    FailureStop(run, {HostError("reading the length of", output.writtenPath, reason)});
  if (stamp.length != output.writtenLength)
    FailureStop(run, {HostError("writing", output.writtenPath, kChangedElsewhere)});
}

// Writes out what the new master has received and flushes it to stable
// storage.
void FlushNewMaster(PurgeRun& run, RecordFile& input, RecordFile& output) {
  WriteOutNewMaster(run, input, output);
  std::string reason;
  if (!SyncFile(output.file, &reason))
    FailureStop(run, {HostError("flushing", output.writtenPath, reason)});
}

// The old master back under the master's name, for a stop from the create
// of the new master until the backup is deleted (PurgeRun::putBackOldMaster).
// Only the run's own files, the new master opened by no other program (such
// an open would complete, once the run ends, on a file that no name holds)
// and holding no byte but the run's (where the host grants no lease, its
// length is all that shows another program's write).
// A writer's open of the backup is no reason to stay: the old master it
// opened is what the master's name will hold. Whatever cannot be done
// leaves the files as the run's moment says.
bool PutBackOldMaster(PurgeRun& run, StopLines* lines) {
  HeldFiles& held = run.held;
  const HostDirectory& directory = held.directory;
  std::string reason;
  FileStamp stamp;
  if (!NameHolds(directory, held.masterFile, held.newMaster) ||
      !NameHolds(directory, held.backupFile, held.oldMaster) || OpenedElsewhere(held.newMaster) ||
      !StampOf(held.newMaster, &stamp, &reason) || stamp.length > held.newMasterBound)
    return false;
  // The length alone misses another program's bytes that came before a
  // write of the run's that then failed part way.
  if (held.newMasterOwn != (stamp.length == 0 ? ByteRanges{} : ByteRanges{{0, stamp.length}}))
    return false;
  switch (PutInPlaceOf(directory, held.oldMaster, held.backupFile, &held.newMaster, held.masterFile,
                       &reason)) {
    case InPlace::kUnchanged: return false;
    case InPlace::kNameFree: run.moment = Moment::kAfterRename; return false;
    case InPlace::kReplaced: break;
    case InPlace::kExchanged:
      run.moment = Moment::kExchangedBack;
      // An open of the new master that began before the exchange waits on
      // its lease now: the names go back as they were, for it to complete
      // on the file under the master's name. (One of the old master's,
      // begun before or after, completes on the file the master's name
      // keeps.)
      if (OpenedElsewhere(held.newMaster) ||
          !RemoveFile(directory, held.newMaster, held.backupFile, &reason)) {
        if (PutInPlaceOf(directory, held.newMaster, held.backupFile, &held.oldMaster,
                         held.masterFile, &reason) == InPlace::kExchanged)
          run.moment = Moment::kDuringPass;
        return false;
      }
      break;
  }
  run.moment = Moment::kBeforeRename;
  if (!SyncDirectoryOf(directory, held.masterFile, &reason))
    lines->push_back(HostError("flushing the directory of", run.masterPath, reason));
  return true;
}

// With the new master left under the master's name beside the backup, the
// run's own bytes of it noted with the backup and flushed
// (master/own_bytes_note.h), for the recovery to tell from what another
// program added; where the host keeps no note, the stop is all there is.
void NoteOwnBytes(const HeldFiles& held) {
  OwnBytes noted{{}, held.oldMasterLength, held.newMasterOwn};
  std::string reason;
  if (noted.own.size() > kMostOwnRanges || !IdentityOf(held.newMaster, &noted.newMaster, &reason))
    return;
  if (SetNote(held.oldMaster, kOwnBytesNote, OwnBytesNoteOf(noted), &reason))
    SyncFile(held.oldMaster, &reason);
}

// PurgeRun::putBackOldMaster: the old master back, or the run's own bytes
// noted where the new master stays under the master's name.
bool PutBackOrNoteOwnBytes(PurgeRun& run, StopLines* lines) {
  if (PutBackOldMaster(run, lines)) return true;
  if (run.moment == Moment::kDuringPass) NoteOwnBytes(run.held);
  return false;
}

}  // namespace

FoundMaster FindMaster(PurgeRun& run, const HostDirectory& directory, Hold hold,
                       bool adviseRecovery) {
  const std::string& masterPath = run.masterPath;
  const std::string& backupPath = run.backupPath;
  // A backup the run finds stops it; the check's advice on it is worked out
  // first (a recovery's plan may itself stop the run), and the stop then
  // names the backup and gives the advice.
  // A backup the recovery can restore ends the check with its own status.
  auto stopForFoundBackup = [&](StopLines lines, SeeDocs seeDocs) {
    RecoveryOutlook outlook;
    if (adviseRecovery) outlook = RecoveryAdvice(run, directory);
    lines.push_back("Found " + backupPath + " left by an unfinished purge.");
    lines.insert(lines.end(), outlook.advice.begin(), outlook.advice.end());
    run.foundBackup = true;
    FatalStop(run, lines, seeDocs, outlook.canRestore ? kExitRecoverableBackup : kExitFatalStop);
  };
  FoundMaster found;
  found.hostPath = HostPathFor(masterPath);
  std::string reason;
  EntryKind kind;
  if (!ExamineEntry(directory, found.hostPath, &kind, &reason))
    FailureStop(run, {HostError("looking for", masterPath, reason)});
  if (kind == EntryKind::kNothing) {
    StopLines stop = {MasterNotFound(masterPath)};
    if (FileIsThere(backupPath)) stopForFoundBackup(stop, SeeDocs::kNo);
    FatalStop(run, stop, SeeDocs::kNo);
  }
  if (kind == EntryKind::kOther) FatalStop(run, {NotPlainFile(masterPath)});
  if (FileIsThere(backupPath)) stopForFoundBackup({}, SeeDocs::kFatal);

  SoleOpen opened = OpenAlone(directory, found.hostPath, hold, &found.file, &reason);
  std::string notHeld = WhyNotHeldAlone(run, opened, masterPath, reason);
  // Another user's file is named as such first, even where the host grants
  // no lease on it (it is open all the same): a runner who may not give it
  // its owner cannot take its lease either.
  if (!notHeld.empty() && opened != SoleOpen::kNotHeld) FatalStop(run, {notHeld});
  if (!MayGiveOwnerOf(found.file)) FatalStop(run, {masterPath + " belongs to another user."});
  if (!notHeld.empty()) FatalStop(run, {notHeld});
  if (!StampOf(found.file, &found.stamp, &reason))
    FailureStop(run, {HostError("reading the length of", masterPath, reason)});
  if (!HoldsWholeRecords(found.stamp.length)) FatalStop(run, {PartRecordLine(masterPath)});
  return found;
}

MasterFiles RotateMaster(PurgeRun& run, const HostDirectory& directory, Hold hold,
                         const FullDate& today) {
  const std::string& masterPath = run.masterPath;
  const std::string& backupPath = run.backupPath;
  FoundMaster master = FindMaster(run, directory, hold, false);
  StopIfNoRoomForNewMaster(run, directory, master.file, master.hostPath, master.stamp.length,
                           today);
  StopIfAsked(run);

  // Resolved once, so each file keeps the name it was found under.
  std::string backupFile = HostPathFor(backupPath);
  run.held = {directory,       master.file, HostFile{}, backupFile,
              master.hostPath, 0,           {},         master.stamp.length};
  std::string reason;
  Renamed renamed = RenameFile(directory, master.file, master.hostPath, backupFile, &reason);
  StopIfNotRenamed(run, renamed, masterPath + " to " + backupPath, reason);
  run.moment = Moment::kAfterRename;
  MasterFiles files;
  files.directory = directory;
  files.backupStamp = master.stamp;
  files.input = RecordFileOn(master.file, backupFile, backupPath);
  HostFile created;
  if (!CreateNewFile(directory, master.hostPath, hold, &created, &reason))
    FailureStop(run, {HostError("creating", masterPath, reason)});
  run.moment = Moment::kDuringPass;
  run.held.newMaster = created;
  run.putBackOldMaster = PutBackOrNoteOwnBytes;
  files.output = RecordFileOn(created, master.hostPath, masterPath, kNewMasterBufferRecords);
  if (!CopyOwnerAndMode(master.file, created, &reason))
    FailureStop(run, {HostError("setting the owner and mode of", masterPath, reason)});
  return files;
}

void WriteOutNewMaster(PurgeRun& run, RecordFile& input, RecordFile& output) {
  VerifyHold(run, input, output);
  std::string reason;
  // A write that fails may have put some of its bytes in the file.
  if (output.bufferUnwritten)
    run.held.newMasterBound = output.writtenLength + output.bufferCount * kRecordBytes;
  bool written = WriteOutRecords(output, &reason);
  run.held.newMasterOwn = output.landed;
  if (!written) FailureStop(run, {HostError("writing", output.writtenPath, reason)});
  run.held.newMasterBound = output.writtenLength;
}

void StopIfDisturbed(PurgeRun& run, RecordFile& input, RecordFile* output) {
  StopIfOpenedElsewhere(run, input, output);
  int signal = StopSignal();
  if (signal == 0) return;
  if (output != nullptr) FlushNewMaster(run, input, *output);
  SignalStop(run, signal);
}

void RemoveBackup(PurgeRun& run, MasterFiles& files) {
  RecordFile& output = files.output;
  RecordFile& input = files.input;
  FlushNewMaster(run, input, output);
  std::string reason;
  if (!SyncDirectoryOf(files.directory, output.hostPath, &reason))
    FailureStop(run, {HostError("flushing the directory of", output.writtenPath, reason)});

  StopIfDisturbed(run, input, &output);
  VerifyHold(run, input, output);
  FileStamp stamp;
  if (!StampOf(input.file, &stamp, &reason))
    FailureStop(run, {HostError("reading the length of", input.writtenPath, reason)});
  if (stamp != files.backupStamp)
    FailureStop(run, {HostError("reading", input.writtenPath, kChangedElsewhere)});
  // Each name must still hold the run's own file: a file renamed over the
  // new master's name would otherwise leave the retained records in no
  // file once the backup is gone.
  if (!NameHolds(files.directory, output.hostPath, output.file))
    FailureStop(run, {HostError("writing", output.writtenPath, kReplacedElsewhere)});
  if (!NameHolds(files.directory, input.hostPath, input.file))
    FailureStop(run, {HostError("reading", input.writtenPath, kReplacedElsewhere)});
  // The backup goes while both files are still held, so that no other
  // program can have opened it in the meantime.
  if (!RemoveFile(files.directory, input.file, input.hostPath, &reason))
    FailureStop(run, {HostError("deleting", input.writtenPath, reason)});
  run.moment = Moment::kBackupDeleted;
  run.putBackOldMaster = nullptr;

  if (!CloseRecordFile(output, &reason))
    FailureStop(run, {HostError("closing", output.writtenPath, reason)});
  if (!CloseRecordFile(input, &reason))
    FailureStop(run, {HostError("closing", input.writtenPath, reason)});
  // Makes the deletion itself durable, so a power loss now cannot bring the
  // backup back and stop the next run.
  if (!SyncDirectoryOf(files.directory, output.hostPath, &reason))
    FailureStop(run, {HostError("flushing the directory of", output.writtenPath, reason)});
}
