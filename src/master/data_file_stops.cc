#include "master/data_file_stops.h"

#include "host/host_error.h"
#include "screen/stop.h"
#include "master/master_record.h"

std::string OldRecordsNote(const std::string& backupPath) {
  return "Every record of the old master is in " + backupPath + ".  See docs.";
}

std::string MasterNotFound(const std::string& masterPath) {
  return "Can't find " + masterPath + " - FATAL!";
}

std::string NotPlainFile(const std::string& path) { return path + " is not a plain file."; }

std::string NotHeldAlone(ConsoleScreen& screen, SoleOpen opened, const std::string& path,
                         const std::string& reason) {
  switch (opened) {
    case SoleOpen::kOpened: break;
    case SoleOpen::kInUse: return path + " is open in another program.";
    case SoleOpen::kNotPlainFile: return NotPlainFile(path);
    case SoleOpen::kNotHeld: return path + " cannot be held alone on this host.";
    case SoleOpen::kFailed: FailureStop(screen, {HostError("opening", path, reason)});
  }
  return "";
}

std::string PartRecordFound(const std::string& path, int64_t length) {
  if (length % static_cast<int64_t>(kRecordLength) == 0) return "";
  return "Length of " + path + " is not a whole number of records.";
}

void StopIfNotRenamed(ConsoleScreen& screen, Renamed renamed, const std::string& renaming,
                      const std::string& reason, const std::string& backupPath) {
  switch (renamed) {
    case Renamed::kRenamed: break;
    case Renamed::kNotRenamed: FailureStop(screen, {HostError("renaming", renaming, reason)});
    case Renamed::kUnderBothNames:
      FailureStop(screen, {HostError("renaming", renaming, reason), OldRecordsNote(backupPath)});
  }
}
