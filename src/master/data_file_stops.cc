/*
 * Words the stops and error reports about the data files, and ends the run where going on is
 * impossible. The text builders only return a line, which the caller must act on; the two
 * functions that take the run can stop it themselves.
 */
#include "master/data_file_stops.h"

#include "host/host_error.h"
#include "screen/stop.h"
#include "master/master_record.h"

std::string RecordReadError(int64_t n, const std::string& path, const std::string& reason) {
  return HostError("reading record " + std::to_string(n) + " of", path, reason);
}

std::string MasterNotFound(const std::string& masterPath) {
  return "Can't find " + masterPath + " - FATAL!";
}

std::string NotPlainFile(const std::string& path) { return path + " is not a plain file."; }

std::string WhyNotHeldAlone(PurgeRun& run, SoleOpen opened, const std::string& path,
                            const std::string& reason) {
  switch (opened) {
    case SoleOpen::kOpened: break;
    case SoleOpen::kInUse: return path + " is open in another program.";
    case SoleOpen::kNotPlainFile: return NotPlainFile(path);
    case SoleOpen::kNotHeld: return path + " cannot be held alone on this host.";
    // No line is returned for a failed open: FailureStop ends the run here, so "" keeps meaning
    // that the file is held.
    case SoleOpen::kFailed: FailureStop(run, {HostError("opening", path, reason)});
  }
  return "";
}

// An empty file passes; 300 bytes leave 16 over and do not.
bool HoldsWholeRecords(int64_t length) { return length % static_cast<int64_t>(kRecordLength) == 0; }

std::string PartRecordLine(const std::string& path) {
  return "Length of " + path + " is not a whole number of records.";
}

void StopIfNotRenamed(PurgeRun& run, Renamed renamed, const std::string& renaming,
                      const std::string& reason) {
  switch (renamed) {
    case Renamed::kRenamed: break;
    // There is no break because FailureStop does not come back; if it did, a plain failed rename
    // would be marked as kUnderBothNames.
    case Renamed::kNotRenamed: FailureStop(run, {HostError("renaming", renaming, reason)});
    case Renamed::kUnderBothNames:
      // Set before the stop, which reads the run's moment for what it says.
      run.moment = Moment::kUnderBothNames;
      FailureStop(run, {HostError("renaming", renaming, reason)});
  }
}
