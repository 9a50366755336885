#include "master/rotation.h"

#include <chrono>
#include <optional>
#include <thread>

#include "host/file_exists.h"
#include "host/host_error.h"
#include "host/host_path.h"
#include "host/process.h"
#include "screen/stop.h"
#include "master/data_file_stops.h"
#include "master/lease_grace.h"
#include "master/new_master_room.h"
#include "master/own_bytes_note.h"
#include "master/recovery.h"

namespace {

// Whether the run outlives `opened`, an open of a held file that the host
// has begun to break (master/lease_grace.h): nothing opened it, or the rest
// of the run fits in the grace it leaves.
bool OutlivesOpen(const PurgeRun& run, const LeaseBreak& opened) {
  if (opened.open == OpenFor::kNothing) return true;
  auto now = std::chrono::steady_clock::now();
  const PassProgress& pass = run.pass;
  return FinishesWithinGrace(
      {now - opened.began, LeaseBreakTime(), now - pass.began, pass.done, pass.length - pass.done});
}

// Stops the run, writing nothing more, when another program began to open
// either file and the run cannot outlive that open: a writer's open of the
// backup (what it writes must land in a master), or any open where the rest
// of the run does not fit in the grace. `look` as host/disk.h says.
void StopIfOpenedElsewhere(PurgeRun& run, RecordFile& input, RecordFile* output,
                           LeaseLook look = LeaseLook::kHost) {
  LeaseBreak backup = LeaseBreakOf(input.file, look);
  LeaseBreak master = output != nullptr ? LeaseBreakOf(output->file, look) : LeaseBreak{};
  if (backup.open == OpenFor::kWriting || !OutlivesOpen(run, backup))
    FailureStop(run, {HostError("reading", input.writtenPath, kOpenedElsewhere)});
  if (!OutlivesOpen(run, master))
    FailureStop(run, {HostError("writing", output->writtenPath, kOpenedElsewhere)});
}

// Both files still held alone, or opened by another program whose open the
// run outlives, and the new master as long as what the run wrote into it:
// nothing of another program's can be in its way.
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
    case InPlace::kUnchanged:
    case InPlace::kNotOffered: return false;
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

// For a stop between the new master's link under the backup's name and the
// exchange (PurgeRun::putBackOldMaster): the new master, still empty and
// never under the master's name, deleted, so that the files are as before
// the run. Only where each name still holds the run's file and no other
// program began to open the new master (a reader of the backup's name).
bool DropUnexchangedNewMaster(PurgeRun& run, StopLines* lines) {
  HeldFiles& held = run.held;
  std::string reason;
  FileStamp stamp;
  if (!NameHolds(held.directory, held.masterFile, held.oldMaster) ||
      !NameHolds(held.directory, held.backupFile, held.newMaster) ||
      OpenedElsewhere(held.newMaster) || !StampOf(held.newMaster, &stamp, &reason) ||
      stamp.length != 0 || !RemoveFile(held.directory, held.newMaster, held.backupFile, &reason))
    return false;
  run.moment = Moment::kBeforeRename;
  if (!SyncDirectoryOf(held.directory, held.masterFile, &reason))
    lines->push_back(HostError("flushing the directory of", run.masterPath, reason));
  return true;
}

// The new master made with no name, given the old one's owner, mode,
// attributes and flags and held alone before any other program can open
// it, then named as the backup (FindMaster found that name free) and
// exchanged with the master in one step: the master's name holds a whole
// file at every instant, the old master and then the new. False, with the
// files as the run found them and the run still holding the old master,
// where the host has no file without a name or no exchange of names.
bool SwapInNamelessMaster(PurgeRun& run, Hold hold) {
  HeldFiles& held = run.held;
  std::string reason;
  HostFile created;
  switch (CreateNamelessFile(held.directory, held.masterFile, hold, &created, &reason)) {
    case Nameless::kNotOffered: return false;
    case Nameless::kFailed:
      FailureStop(run, CreateFailure(held.directory, held.masterFile, run.masterPath, reason));
    case Nameless::kCreated: break;
  }
  held.newMaster = created;
  if (!CopyOwnerAndMode(held.oldMaster, created, &reason))
    FailureStop(run, {HostError("setting the owner and mode of", run.masterPath, reason)});
  if (!LinkNamelessFile(held.directory, created, held.backupFile, &reason))
    FailureStop(run, {HostError("renaming", run.masterPath + " to " + run.backupPath, reason)});
  run.moment = Moment::kExchangedBack;
  run.putBackOldMaster = DropUnexchangedNewMaster;
  // The link and the exchange stand for the rename of today's steps, and
  // their failures are reported as its.
  // Never a file the run has not verified: another program's file renamed
  // over either name must not be exchanged away.
  if (!NameHolds(held.directory, held.masterFile, held.oldMaster))
    FailureStop(run, {HostError("reading", run.masterPath, kReplacedElsewhere)});
  if (!NameHolds(held.directory, held.backupFile, created))
    FailureStop(run, {HostError("writing", run.backupPath, kReplacedElsewhere)});
  switch (PutInPlaceOf(held.directory, created, held.backupFile, &held.oldMaster, held.masterFile,
                       &reason)) {
    case InPlace::kExchanged:
      run.moment = Moment::kDuringPass;
      run.putBackOldMaster = PutBackOrNoteOwnBytes;
      return true;
    case InPlace::kNotOffered: {
      StopLines unused;
      if (!DropUnexchangedNewMaster(run, &unused))
        FailureStop(run, {HostError("deleting", run.backupPath, reason)});
      run.putBackOldMaster = nullptr;
      CloseFile(&held.newMaster, &reason);
      return false;
    }
    default:
      FailureStop(run, {HostError("renaming", run.masterPath + " to " + run.backupPath, reason)});
  }
}

// Today's steps, where the host lacks a nameless file or an exchange: the
// master renamed to the backup, then the new master created under its name
// and given the old one's owner and mode.
void RenameThenCreate(PurgeRun& run, Hold hold) {
  HeldFiles& held = run.held;
  std::string reason;
  Renamed renamed =
      RenameFile(held.directory, held.oldMaster, held.masterFile, held.backupFile, &reason);
  StopIfNotRenamed(run, renamed, run.masterPath + " to " + run.backupPath, reason);
  run.moment = Moment::kAfterRename;
  HostFile created;
  if (!CreateNewFile(held.directory, held.masterFile, hold, &created, &reason))
    FailureStop(run, CreateFailure(held.directory, held.masterFile, run.masterPath, reason));
  run.moment = Moment::kDuringPass;
  held.newMaster = created;
  run.putBackOldMaster = PutBackOrNoteOwnBytes;
  if (!CopyOwnerAndMode(held.oldMaster, created, &reason))
    FailureStop(run, {HostError("setting the owner and mode of", run.masterPath, reason)});
}

// How often a purge tries when another program holds the master open for
// a moment, or opens it just as the rotation exchanges the names, and how
// long it waits before each new try: within a second or two, then the stop
// as on the first. Counted in tries, not read off a clock, which a host
// may set back or hold still.
constexpr int kBusyMasterTries = 30;
constexpr auto kBusyMasterPause = std::chrono::milliseconds(50);

// One try of the rotation from the start (the master found and its room
// checked again: it may have grown). Nothing, with the files as they were
// and nothing held, where another program holds the master open or began
// to open it as the names were exchanged, unless `lastTry`: then the
// stop.
std::optional<MasterFiles> TryRotation(PurgeRun& run, const HostDirectory& directory, Hold hold,
                                       const FullDate& today, bool lastTry) {
  bool inUse = false;
  FoundMaster master = FindMaster(run, directory, hold, false, lastTry ? nullptr : &inUse);
  if (inUse) return std::nullopt;
  StopIfNoRoomForNewMaster(run, directory, master.file, master.hostPath, master.stamp.length,
                           today);
  StopIfAsked(run);

  // Resolved once, so each file keeps the name it was found under.
  std::string backupFile = HostPathFor(run.backupPath);
  run.held = {directory,       master.file, HostFile{}, backupFile,
              master.hostPath, 0,           {},         master.stamp.length};
  if (!SwapInNamelessMaster(run, hold)) {
    RenameThenCreate(run, hold);
  } else if (OpenedElsewhere(master.file)) {
    // An open by name that resolved to the old master just before the
    // exchange waits on its lease, and would complete on the backup once
    // the run deletes it: the names go back at once and the open is let
    // through (the old master's lease given up).
    StopLines unused;
    if (lastTry || !PutBackOldMaster(run, &unused))
      FailureStop(run, {HostError("reading", run.backupPath, kOpenedElsewhere)});
    std::string reason;
    CloseFile(&run.held.newMaster, &reason);
    CloseFile(&run.held.oldMaster, &reason);
    run.held = {};
    run.putBackOldMaster = nullptr;
    return std::nullopt;
  }
  MasterFiles files;
  files.directory = directory;
  files.backupStamp = master.stamp;
  files.input = RecordFileOn(master.file, backupFile, run.backupPath);
  files.output =
      RecordFileOn(run.held.newMaster, master.hostPath, run.masterPath, kNewMasterBufferRecords);
  return files;
}

}  // namespace

FoundMaster FindMaster(PurgeRun& run, const HostDirectory& directory, Hold hold,
                       bool adviseRecovery, bool* inUse) {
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
  if (opened == SoleOpen::kInUse && inUse != nullptr) {
    *inUse = true;
    return found;
  }
  std::string notHeld = WhyNotHeldAlone(run, opened, masterPath, reason);
  StopLines stop = {notHeld};
  for (std::string& line : NotHeldAloneDetails(opened, directory, found.hostPath, reason))
    stop.push_back(line);
  // Another user's file is named as such first, even where the host grants
  // no lease on it (it is open all the same): a runner who may not give it
  // its owner cannot take its lease either.
  if (!notHeld.empty() && opened != SoleOpen::kNotHeld) FatalStop(run, stop);
  if (!MayGiveOwnerOf(found.file)) FatalStop(run, {masterPath + " belongs to another user."});
  if (!notHeld.empty()) {
    stop.push_back("With the application stopped, purge with:");
    stop.push_back(AdvisedCommand(run, "--application-stopped"));
    FatalStop(run, stop);
  }
  if (!StampOf(found.file, &found.stamp, &reason))
    FailureStop(run, {HostError("reading the length of", masterPath, reason)});
  if (!HoldsWholeRecords(found.stamp.length)) FatalStop(run, {PartRecordLine(masterPath)});
  return found;
}

MasterFiles RotateMaster(PurgeRun& run, const HostDirectory& directory, Hold hold,
                         const FullDate& today) {
  for (int tried = 1;; ++tried) {
    bool lastTry = tried == kBusyMasterTries;
    if (std::optional<MasterFiles> files = TryRotation(run, directory, hold, today, lastTry))
      return *files;
    StopIfAsked(run);
    std::this_thread::sleep_for(kBusyMasterPause);
  }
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
  StopIfOpenedElsewhere(run, input, output, LeaseLook::kWord);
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
