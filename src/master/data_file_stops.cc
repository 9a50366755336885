/*
 * Turns what the host reports about the data files into the lines a stop shows. Most functions
 * only build text and leave the stopping to the caller. A failed open in WhyNotHeldAlone and a
 * failed rename in StopIfNotRenamed end the run here through FailureStop. NotHeldAloneLines builds
 * on WhyNotHeldAlone, whose empty string means that there is nothing to stop for.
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
    case SoleOpen::kFailed: FailureStop(run, {HostError("opening", path, reason)});
  }
  return "";
}

StopLines NotHeldAloneLines(PurgeRun& run, SoleOpen opened, const std::string& path,
                            const HostDirectory& directory, const std::string& hostPath,
                            const std::string& reason) {
  std::string notHeld = WhyNotHeldAlone(run, opened, path, reason);
  if (notHeld.empty()) return {};
  if (opened == SoleOpen::kNotHeld && !reason.empty()) return {notHeld, reason};
  if (opened != SoleOpen::kInUse) return {notHeld};
  // Only a file in use gets this far, so the processes are looked up just for that case; when none
  // is found, the first line stands alone.
  std::vector<HoldingProcess> holders = ProcessesHolding(directory, hostPath);
  if (holders.empty()) return {notHeld};
  constexpr size_t kNamed = 4;
  std::string line = "Held open by";
  for (size_t i = 0; i < holders.size() && i < kNamed; ++i)
    line += std::string(i == 0 ? "" : ",") + " process " + std::to_string(holders[i].id) + " (" +
            holders[i].name + ")";
  // With six holders, four are named and the line ends " and 2 more.".
  if (holders.size() > kNamed) line += " and " + std::to_string(holders.size() - kNamed) + " more";
  return {notHeld, line + "."};
}

StopLines CreateFailure(const HostDirectory& directory, const std::string& hostPath,
                        const std::string& path, const std::string& reason) {
  StopLines lines = {HostError("creating", path, reason)};
  // Cuts after the last slash of either kind and keeps it: "DATA\MASTER" gives "DATA\".
  std::string folder = path.substr(0, path.find_last_of("\\/") + 1);
  switch (WhyNoCreateIn(directory, hostPath)) {
    case CreateRefusal::kNone: break;
    case CreateRefusal::kNoRight:
      lines.push_back("This runner may not create a file in " + folder + ".");
      break;
    case CreateRefusal::kReadOnly:
      lines.push_back(folder + " is on a file system mounted read-only.");
      break;
  }
  return lines;
}

// An empty file passes, as 0 leaves no remainder.
bool HoldsWholeRecords(int64_t length) { return length % static_cast<int64_t>(kRecordLength) == 0; }

std::string PartRecordLine(const std::string& path) {
  return "Length of " + path + " is not a whole number of records.";
}

void StopIfNotRenamed(PurgeRun& run, Renamed renamed, const std::string& renaming,
                      const std::string& reason) {
  // The cases have no break after FailureStop and count on it not returning; otherwise kNotRenamed
  // would run on into kUnderBothNames and set the wrong moment.
  switch (renamed) {
    case Renamed::kRenamed: break;
    case Renamed::kNotRenamed: FailureStop(run, {HostError("renaming", renaming, reason)});
    case Renamed::kUnderBothNames:
      // Must be set before FailureStop, which words the stop by the run's moment.
      run.moment = Moment::kUnderBothNames;
      FailureStop(run, {HostError("renaming", renaming, reason)});
  }
}
