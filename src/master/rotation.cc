#include "master/rotation.h"

#include <cstdint>

#include "host/disk.h"
#include "host/file_exists.h"
#include "host/host_error.h"
#include "host/host_path.h"
#include "screen/stop.h"

std::string OldRecordsNote(const std::string& backupPath) {
  return "Every record of the old master is in " + backupPath + ".  See docs.";
}

MasterFiles RotateMaster(ConsoleScreen& screen, const std::string& masterPath,
                         const std::string& backupPath) {
  int16_t found;
  FileExists(masterPath, found);
  if (found == 0) FatalStop(screen, {"Can't find " + masterPath + " - FATAL!"});
  FileExists(backupPath, found);
  if (found == -1) {
    FatalStop(screen, {"Found " + backupPath + " left by an unfinished purge.",
                       "See docs - FATAL!"});
  }

  // Resolved once, so each file keeps the name it was found under.
  std::string masterFile = HostPathFor(masterPath);
  std::string backupFile = HostPathFor(backupPath);
  std::string reason;
  int64_t length;
  if (!FileLength(masterFile, &length, &reason))
    FailureStop(screen, {HostError("reading the length of", masterPath, reason)});
  if (length % static_cast<int64_t>(kRecordLength) != 0) {
    FatalStop(screen, {"Length of " + masterPath + " is not a whole number of records.",
                       "See docs - FATAL!"});
  }

  if (!RenameFile(masterFile, backupFile, &reason))
    FailureStop(screen, {HostError("renaming", masterPath + " to " + backupPath, reason)});
  std::string note = OldRecordsNote(backupPath);
  HostFile created;
  if (!CreateNewFile(masterFile, &created, &reason))
    FailureStop(screen, {HostError("creating", masterPath, reason), note});
  if (!CloseFile(&created, &reason))
    FailureStop(screen, {HostError("closing", masterPath, reason), note});

  MasterFiles files;
  if (!OpenRecordFile(backupFile, backupPath, OpenMode::kReadOnly, &files.input, &reason))
    FailureStop(screen, {HostError("opening", backupPath, reason), note});
  if (!OpenRecordFile(masterFile, masterPath, OpenMode::kReadWrite, &files.output, &reason))
    FailureStop(screen, {HostError("opening", masterPath, reason), note});
  return files;
}

void RemoveBackup(ConsoleScreen& screen, MasterFiles& files) {
  RecordFile& output = files.output;
  RecordFile& input = files.input;
  std::string note = OldRecordsNote(input.writtenPath);
  std::string reason;
  if (!WriteOutRecords(output, &reason))
    FailureStop(screen, {HostError("writing", output.writtenPath, reason), note});
  if (!SyncFile(output.file, &reason))
    FailureStop(screen, {HostError("flushing", output.writtenPath, reason), note});
  if (!CloseRecordFile(output, &reason))
    FailureStop(screen, {HostError("closing", output.writtenPath, reason), note});
  if (!CloseRecordFile(input, &reason))
    FailureStop(screen, {HostError("closing", input.writtenPath, reason), note});
  if (!SyncDirectoryOf(output.hostPath, &reason))
    FailureStop(screen, {HostError("flushing the directory of", output.writtenPath, reason), note});
  if (!RemoveFile(input.hostPath, &reason))
    FailureStop(screen, {HostError("deleting", input.writtenPath, reason), note});
  // Makes the deletion itself durable, so a power loss now cannot bring the
  // backup back and stop the next run.
  if (!SyncDirectoryOf(output.hostPath, &reason)) {
    FailureStop(screen, {HostError("flushing the directory of", output.writtenPath, reason),
                         "The new master is complete; the backup is deleted."});
  }
}
