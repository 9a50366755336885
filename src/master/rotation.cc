#include "master/rotation.h"

#include <cstdint>

#include "host/file_exists.h"
#include "host/host_error.h"
#include "host/host_path.h"
#include "host/process.h"
#include "screen/stop.h"
#include "master/recovery.h"

namespace {

constexpr char kBackupDeleted[] = "The new master is complete; the backup is deleted.";

// A condition found before anything was changed, in its two lines.
[[noreturn]] void MasterStop(ConsoleScreen& screen, const std::string& masterPath,
                             const std::string& condition) {
  FatalStop(screen, {masterPath + " " + condition, "See docs - FATAL!"});
}

// Writes out what the new master has received and flushes it to stable
// storage.
void FlushNewMaster(ConsoleScreen& screen, RecordFile& output, const std::string& note) {
  std::string reason;
  if (!WriteOutRecords(output, &reason))
    FailureStop(screen, {HostError("writing", output.writtenPath, reason), note});
  if (!SyncFile(output.file, &reason))
    FailureStop(screen, {HostError("flushing", output.writtenPath, reason), note});
}

}  // namespace

std::string OldRecordsNote(const std::string& backupPath) {
  return "Every record of the old master is in " + backupPath + ".  See docs.";
}

FoundMaster FindMaster(ConsoleScreen& screen, const std::string& masterPath,
                       const std::string& backupPath, bool adviseRecovery) {
  // What the check adds to a stop that finds a backup.
  auto adviceOn = [&](StopLines lines) {
    if (!adviseRecovery) return lines;
    return WithNextStep(lines, RecoveryAdvice(screen, masterPath, backupPath));
  };
  FoundMaster found;
  found.hostPath = HostPathFor(masterPath);
  std::string reason;
  EntryKind kind;
  if (!ExamineEntry(found.hostPath, &kind, &reason))
    FailureStop(screen, {HostError("looking for", masterPath, reason)});
  int16_t backup;
  if (kind == EntryKind::kNothing) {
    StopLines stop = {"Can't find " + masterPath + " - FATAL!"};
    FileExists(backupPath, backup);
    if (backup != -1) FatalStop(screen, stop);
    stop.push_back("Found " + backupPath + " left by an unfinished purge.");
    FatalStop(screen, adviceOn(stop));
  }
  if (kind == EntryKind::kOther) MasterStop(screen, masterPath, "is not a plain file.");
  FileExists(backupPath, backup);
  if (backup == -1) {
    FatalStop(screen, adviceOn({"Found " + backupPath + " left by an unfinished purge.",
                                "See docs - FATAL!"}));
  }

  switch (OpenAlone(found.hostPath, &found.file, &reason)) {
    case SoleOpen::kOpened:
      break;
    case SoleOpen::kInUse:
      MasterStop(screen, masterPath, "is open in another program.");
    case SoleOpen::kNotPlainFile:
      MasterStop(screen, masterPath, "is not a plain file.");
    case SoleOpen::kFailed:
      FailureStop(screen, {HostError("opening", masterPath, reason)});
  }
  if (!MayGiveOwnerOf(found.file)) MasterStop(screen, masterPath, "belongs to another user.");
  if (!StampOf(found.file, &found.stamp, &reason))
    FailureStop(screen, {HostError("reading the length of", masterPath, reason)});
  if (found.stamp.length % static_cast<int64_t>(kRecordLength) != 0) {
    FatalStop(screen, {"Length of " + masterPath + " is not a whole number of records.",
                       "See docs - FATAL!"});
  }
  return found;
}

MasterFiles RotateMaster(ConsoleScreen& screen, const std::string& masterPath,
                         const std::string& backupPath) {
  FoundMaster master = FindMaster(screen, masterPath, backupPath, false);
  StopIfAsked(screen, {});

  // Resolved once, so each file keeps the name it was found under.
  std::string backupFile = HostPathFor(backupPath);
  std::string note = OldRecordsNote(backupPath);
  std::string renaming = masterPath + " to " + backupPath;
  std::string reason;
  switch (RenameFile(master.file, master.hostPath, backupFile, &reason)) {
    case Renamed::kRenamed:
      break;
    case Renamed::kNotRenamed:
      FailureStop(screen, {HostError("renaming", renaming, reason)});
    case Renamed::kUnderBothNames:
      FailureStop(screen, {HostError("renaming", renaming, reason), note});
  }
  MasterFiles files;
  files.backupStamp = master.stamp;
  files.input = RecordFileOn(master.file, backupFile, backupPath);
  HostFile created;
  if (!CreateNewFile(master.hostPath, &created, &reason))
    FailureStop(screen, {HostError("creating", masterPath, reason), note});
  files.output = RecordFileOn(created, master.hostPath, masterPath);
  if (!CopyOwnerAndMode(master.file, created, &reason))
    FailureStop(screen, {HostError("setting the owner and mode of", masterPath, reason), note});
  return files;
}

void StopIfDisturbed(ConsoleScreen& screen, RecordFile& input, RecordFile* output) {
  int signal = StopSignal();
  bool inputOpened = OpenedElsewhere(input.file);
  bool outputOpened = output != nullptr && OpenedElsewhere(output->file);
  if (signal == 0 && !inputOpened && !outputOpened) return;

  // Only a run with a new master has renamed the old one.
  StopLines note;
  if (output != nullptr) {
    note.push_back(OldRecordsNote(input.writtenPath));
    FlushNewMaster(screen, *output, note.front());
  }
  if (signal != 0) SignalStop(screen, signal, note);
  StopLines report = {inputOpened ? HostError("reading", input.writtenPath, kOpenedElsewhere)
                                  : HostError("writing", output->writtenPath, kOpenedElsewhere)};
  report.insert(report.end(), note.begin(), note.end());
  FailureStop(screen, report);
}

void RemoveBackup(ConsoleScreen& screen, MasterFiles& files) {
  RecordFile& output = files.output;
  RecordFile& input = files.input;
  std::string note = OldRecordsNote(input.writtenPath);
  FlushNewMaster(screen, output, note);
  std::string reason;
  if (!SyncDirectoryOf(output.hostPath, &reason))
    FailureStop(screen, {HostError("flushing the directory of", output.writtenPath, reason), note});

  StopIfDisturbed(screen, input, &output);
  FileStamp stamp;
  if (!StampOf(input.file, &stamp, &reason))
    FailureStop(screen, {HostError("reading the length of", input.writtenPath, reason), note});
  if (stamp != files.backupStamp) {
    FailureStop(screen, {HostError("reading", input.writtenPath,
                                   "another program changed it during the purge"),
                         note});
  }
  // The backup goes while both files are still held, so that no other
  // program can have opened it in the meantime.
  if (!RemoveFile(input.file, input.hostPath, &reason))
    FailureStop(screen, {HostError("deleting", input.writtenPath, reason), note});

  if (!CloseRecordFile(output, &reason))
    FailureStop(screen, {HostError("closing", output.writtenPath, reason), kBackupDeleted});
  if (!CloseRecordFile(input, &reason))
    FailureStop(screen, {HostError("closing", input.writtenPath, reason), kBackupDeleted});
  // Makes the deletion itself durable, so a power loss now cannot bring the
  // backup back and stop the next run.
  if (!SyncDirectoryOf(output.hostPath, &reason)) {
    FailureStop(screen,
                {HostError("flushing the directory of", output.writtenPath, reason), kBackupDeleted});
  }
}
