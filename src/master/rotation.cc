#include "master/rotation.h"

#include <cstdint>

#include "host/file_exists.h"
#include "host/host_error.h"
#include "host/host_path.h"
#include "host/process.h"
#include "screen/stop.h"
#include "master/data_file_stops.h"
#include "master/recovery.h"

namespace {

constexpr char kBackupDeleted[] = "The new master is complete; the backup is deleted.";

// A condition found before anything was changed, in its two lines.
[[noreturn]] void MasterStop(ConsoleScreen& screen, const std::string& condition) {
  FatalStop(screen, {condition, kSeeDocsFatal});
}

// Stops the run, writing nothing more, when another program began to open
// either file.
void StopIfOpenedElsewhere(ConsoleScreen& screen, RecordFile& input, RecordFile* output,
                           const StopLines& note) {
  StopLines report;
  if (OpenedElsewhere(input.file))
    report.push_back(HostError("reading", input.writtenPath, kOpenedElsewhere));
  else if (output != nullptr && OpenedElsewhere(output->file))
    report.push_back(HostError("writing", output->writtenPath, kOpenedElsewhere));
  else
    return;
  report.insert(report.end(), note.begin(), note.end());
  FailureStop(screen, report);
}

// Both files still held alone, and the new master as long as what the run
// wrote into it: nothing of another program's can be in its way.
void VerifyHold(ConsoleScreen& screen, RecordFile& input, RecordFile& output) {
  std::string note = OldRecordsNote(input.writtenPath);
  StopIfOpenedElsewhere(screen, input, &output, {note});
  std::string reason;
  FileStamp stamp;
  if (!StampOf(output.file, &stamp, &reason))
    FailureStop(screen, {HostError("reading the length of", output.writtenPath, reason), note});
  if (stamp.length != output.writtenLength)
    FailureStop(screen, {HostError("writing", output.writtenPath, kChangedElsewhere), note});
}

// Writes out what the new master has received and flushes it to stable
// storage.
void FlushNewMaster(ConsoleScreen& screen, RecordFile& input, RecordFile& output) {
  WriteOutNewMaster(screen, input, output);
  std::string reason;
  if (!SyncFile(output.file, &reason)) {
    FailureStop(screen, {HostError("flushing", output.writtenPath, reason),
                         OldRecordsNote(input.writtenPath)});
  }
}

}  // namespace

FoundMaster FindMaster(ConsoleScreen& screen, const HostDirectory& directory,
                       const std::string& masterPath, const std::string& backupPath, Hold hold,
                       bool adviseRecovery) {
  // `lines`, then the line that names the backup the run found and, for
  // the check, whether a recovery can restore it.
  auto withFoundBackup = [&](StopLines lines) {
    lines.push_back("Found " + backupPath + " left by an unfinished purge.");
    if (!adviseRecovery) return lines;
    StopLines advice = RecoveryAdvice(screen, directory, masterPath, backupPath);
    lines.insert(lines.end(), advice.begin(), advice.end());
    return lines;
  };
  FoundMaster found;
  found.hostPath = HostPathFor(masterPath);
  std::string reason;
  EntryKind kind;
  if (!ExamineEntry(directory, found.hostPath, &kind, &reason))
    FailureStop(screen, {HostError("looking for", masterPath, reason)});
  int16_t backup;
  if (kind == EntryKind::kNothing) {
    StopLines stop = {"Can't find " + masterPath + " - FATAL!"};
    FileExists(backupPath, backup);
    FatalStop(screen, backup == -1 ? withFoundBackup(stop) : stop);
  }
  if (kind == EntryKind::kOther) MasterStop(screen, NotPlainFile(masterPath));
  FileExists(backupPath, backup);
  if (backup == -1) {
    StopLines stop = withFoundBackup({});
    stop.push_back(kSeeDocsFatal);
    FatalStop(screen, stop);
  }

  SoleOpen opened = OpenAlone(directory, found.hostPath, hold, &found.file, &reason);
  std::string notHeld = NotHeldAlone(screen, opened, masterPath, reason);
  // Another user's file is named as such first, even where the host grants
  // no lease on it (it is open all the same): a runner who may not give it
  // its owner cannot take its lease either.
  if (!notHeld.empty() && opened != SoleOpen::kNotHeld) MasterStop(screen, notHeld);
  if (!MayGiveOwnerOf(found.file)) MasterStop(screen, masterPath + " belongs to another user.");
  if (!notHeld.empty()) MasterStop(screen, notHeld);
  if (!StampOf(found.file, &found.stamp, &reason))
    FailureStop(screen, {HostError("reading the length of", masterPath, reason)});
  std::string partRecord = PartRecordFound(masterPath, found.stamp.length);
  if (!partRecord.empty()) MasterStop(screen, partRecord);
  return found;
}

MasterFiles RotateMaster(ConsoleScreen& screen, const HostDirectory& directory,
                         const std::string& masterPath, const std::string& backupPath, Hold hold) {
  FoundMaster master = FindMaster(screen, directory, masterPath, backupPath, hold, false);
  StopIfAsked(screen, {});

  // Resolved once, so each file keeps the name it was found under.
  std::string backupFile = HostPathFor(backupPath);
  std::string note = OldRecordsNote(backupPath);
  std::string reason;
  Renamed renamed = RenameFile(directory, master.file, master.hostPath, backupFile, &reason);
  StopIfNotRenamed(screen, renamed, masterPath + " to " + backupPath, reason, backupPath);
  MasterFiles files;
  files.directory = directory;
  files.backupStamp = master.stamp;
  files.input = RecordFileOn(master.file, backupFile, backupPath);
  HostFile created;
  if (!CreateNewFile(directory, master.hostPath, hold, &created, &reason))
    FailureStop(screen, {HostError("creating", masterPath, reason), note});
  files.output = RecordFileOn(created, master.hostPath, masterPath, kNewMasterBufferRecords);
  if (!CopyOwnerAndMode(master.file, created, &reason))
    FailureStop(screen, {HostError("setting the owner and mode of", masterPath, reason), note});
  return files;
}

void WriteOutNewMaster(ConsoleScreen& screen, RecordFile& input, RecordFile& output) {
  VerifyHold(screen, input, output);
  std::string reason;
  if (!WriteOutRecords(output, &reason)) {
    FailureStop(screen, {HostError("writing", output.writtenPath, reason),
                         OldRecordsNote(input.writtenPath)});
  }
}

void StopIfDisturbed(ConsoleScreen& screen, RecordFile& input, RecordFile* output) {
  // Only a run with a new master has renamed the old one.
  StopLines note;
  if (output != nullptr) note.push_back(OldRecordsNote(input.writtenPath));
  StopIfOpenedElsewhere(screen, input, output, note);
  int signal = StopSignal();
  if (signal == 0) return;
  if (output != nullptr) FlushNewMaster(screen, input, *output);
  SignalStop(screen, signal, note);
}

void RemoveBackup(ConsoleScreen& screen, MasterFiles& files) {
  RecordFile& output = files.output;
  RecordFile& input = files.input;
  std::string note = OldRecordsNote(input.writtenPath);
  FlushNewMaster(screen, input, output);
  std::string reason;
  if (!SyncDirectoryOf(files.directory, output.hostPath, &reason))
    FailureStop(screen, {HostError("flushing the directory of", output.writtenPath, reason), note});

  StopIfDisturbed(screen, input, &output);
  VerifyHold(screen, input, output);
  FileStamp stamp;
  if (!StampOf(input.file, &stamp, &reason))
    FailureStop(screen, {HostError("reading the length of", input.writtenPath, reason), note});
  if (stamp != files.backupStamp)
    FailureStop(screen, {HostError("reading", input.writtenPath, kChangedElsewhere), note});
  // Each name must still hold the run's own file: a file renamed over the
  // new master's name would otherwise leave the retained records in no
  // file once the backup is gone.
  if (!NameHolds(files.directory, output.hostPath, output.file))
    FailureStop(screen, {HostError("writing", output.writtenPath, kReplacedElsewhere), note});
  if (!NameHolds(files.directory, input.hostPath, input.file))
    FailureStop(screen, {HostError("reading", input.writtenPath, kReplacedElsewhere), note});
  // The backup goes while both files are still held, so that no other
  // program can have opened it in the meantime.
  if (!RemoveFile(files.directory, input.file, input.hostPath, &reason))
    FailureStop(screen, {HostError("deleting", input.writtenPath, reason), note});

  if (!CloseRecordFile(output, &reason))
    FailureStop(screen, {HostError("closing", output.writtenPath, reason), kBackupDeleted});
  if (!CloseRecordFile(input, &reason))
    FailureStop(screen, {HostError("closing", input.writtenPath, reason), kBackupDeleted});
  // Makes the deletion itself durable, so a power loss now cannot bring the
  // backup back and stop the next run.
  if (!SyncDirectoryOf(files.directory, output.hostPath, &reason)) {
    FailureStop(screen, {HostError("flushing the directory of", output.writtenPath, reason),
                         kBackupDeleted});
  }
}
