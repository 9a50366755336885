#include "master/rotation.h"

#include <cstdint>

#include "host/file_exists.h"
#include "host/host_error.h"
#include "host/host_path.h"
#include "host/process.h"
#include "screen/stop.h"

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

MasterFiles RotateMaster(ConsoleScreen& screen, const std::string& masterPath,
                         const std::string& backupPath) {
  // Resolved once, so each file keeps the name it was found under.
  std::string masterFile = HostPathFor(masterPath);
  std::string backupFile = HostPathFor(backupPath);
  std::string reason;
  EntryKind kind;
  if (!ExamineEntry(masterFile, &kind, &reason))
    FailureStop(screen, {HostError("looking for", masterPath, reason)});
  if (kind == EntryKind::kNothing) FatalStop(screen, {"Can't find " + masterPath + " - FATAL!"});
  if (kind == EntryKind::kOther) MasterStop(screen, masterPath, "is not a plain file.");
  int16_t found;
  FileExists(backupPath, found);
  if (found == -1) {
    FatalStop(screen, {"Found " + backupPath + " left by an unfinished purge.",
                       "See docs - FATAL!"});
  }

  HostFile master;
  switch (OpenAlone(masterFile, &master, &reason)) {
    case SoleOpen::kOpened:
      break;
    case SoleOpen::kInUse:
      MasterStop(screen, masterPath, "is open in another program.");
    case SoleOpen::kNotPlainFile:
      MasterStop(screen, masterPath, "is not a plain file.");
    case SoleOpen::kFailed:
      FailureStop(screen, {HostError("opening", masterPath, reason)});
  }
  if (!MayGiveOwnerOf(master)) MasterStop(screen, masterPath, "belongs to another user.");
  MasterFiles files;
  if (!StampOf(master, &files.backupStamp, &reason))
    FailureStop(screen, {HostError("reading the length of", masterPath, reason)});
  if (files.backupStamp.length % static_cast<int64_t>(kRecordLength) != 0) {
    FatalStop(screen, {"Length of " + masterPath + " is not a whole number of records.",
                       "See docs - FATAL!"});
  }
  StopIfAsked(screen, {});

  std::string note = OldRecordsNote(backupPath);
  std::string renaming = masterPath + " to " + backupPath;
  switch (RenameFile(master, masterFile, backupFile, &reason)) {
    case Renamed::kRenamed:
      break;
    case Renamed::kNotRenamed:
      FailureStop(screen, {HostError("renaming", renaming, reason)});
    case Renamed::kUnderBothNames:
      FailureStop(screen, {HostError("renaming", renaming, reason), note});
  }
  files.input = RecordFileOn(master, backupFile, backupPath);
  HostFile created;
  if (!CreateNewFile(masterFile, &created, &reason))
    FailureStop(screen, {HostError("creating", masterPath, reason), note});
  files.output = RecordFileOn(created, masterFile, masterPath);
  if (!CopyOwnerAndMode(master, created, &reason)) {
    FailureStop(screen, {HostError("setting the owner and mode of", masterPath, reason), note});
  }
  return files;
}

void StopIfDisturbed(ConsoleScreen& screen, RecordFile& input, RecordFile& output) {
  int signal = StopSignal();
  bool inputOpened = OpenedElsewhere(input.file);
  bool outputOpened = OpenedElsewhere(output.file);
  if (signal == 0 && !inputOpened && !outputOpened) return;

  std::string note = OldRecordsNote(input.writtenPath);
  FlushNewMaster(screen, output, note);
  if (signal != 0) SignalStop(screen, signal, {note});
  const std::string opening = "another program began to open it";
  if (inputOpened) FailureStop(screen, {HostError("reading", input.writtenPath, opening), note});
  FailureStop(screen, {HostError("writing", output.writtenPath, opening), note});
}

void RemoveBackup(ConsoleScreen& screen, MasterFiles& files) {
  RecordFile& output = files.output;
  RecordFile& input = files.input;
  std::string note = OldRecordsNote(input.writtenPath);
  FlushNewMaster(screen, output, note);
  std::string reason;
  if (!SyncDirectoryOf(output.hostPath, &reason))
    FailureStop(screen, {HostError("flushing the directory of", output.writtenPath, reason), note});

  StopIfDisturbed(screen, input, output);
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
