#pragma once

#include <cstdint>
#include <string>

#include "host/disk.h"
#include "screen/run_moment.h"
#include "screen/stop.h"

// What a run says of the master and the backup when it cannot go on with
// them, in one place for the purge (rotation.h) and the recovery
// (recovery.h): the conditions it tests for, each a stop's line, the
// reasons its error reports give, and where the old records are.

// The reasons a report gives for a file another program began to open
// (OpenedElsewhere), changed, or put another file under the name of.
constexpr char kOpenedElsewhere[] = "another program began to open it";
constexpr char kChangedElsewhere[] = "another program changed it during the purge";
constexpr char kReplacedElsewhere[] = "another program replaced it during the purge";
constexpr char kReplacedDuringRecovery[] = "another program replaced it during the recovery";

// The error report of a failed read of record n of `path`: "Error reading
// record N of PATH: REASON".
std::string RecordReadError(int64_t n, const std::string& path, const std::string& reason);

// "Can't find PATH - FATAL!": no master, nor a directory that could hold one.
std::string MasterNotFound(const std::string& masterPath);

// "PATH is not a plain file.": the name holds a directory, a link or the like.
std::string NotPlainFile(const std::string& path);

// What opening `path` alone came to (OpenAlone): "" when the file is held
// alone, else the line of the stop it calls for: "PATH is open in another
// program.", NotPlainFile or "PATH cannot be held alone on this host.". A
// failed open stops the run with its error report, for `reason`.
std::string WhyNotHeldAlone(PurgeRun& run, SoleOpen opened, const std::string& path,
                            const std::string& reason);

// The lines of the stop for `path` not held alone (none when it is):
// WhyNotHeldAlone's, then those for the operator to act on: for a file
// another program has open, the processes this runner sees holding it under
// `hostPath` ("Held open by process 1234 (appender)."); for one the host
// grants no lease on, why (OpenAlone's `reason`).
StopLines NotHeldAloneLines(PurgeRun& run, SoleOpen opened, const std::string& path,
                            const HostDirectory& directory, const std::string& hostPath,
                            const std::string& reason);

// The error report of a failed create of `path` (as written; `hostPath`
// on this host), and where the host says that its directory refused it, a
// line naming the directory as written: "This runner may not create a file
// in DATA\." or "DATA\ is on a file system mounted read-only.".
StopLines CreateFailure(const HostDirectory& directory, const std::string& hostPath,
                        const std::string& path, const std::string& reason);

// Whether `length` bytes are a whole number of records; the line of the
// stop when they are not: "Length of PATH is not a whole number of records.".
bool HoldsWholeRecords(int64_t length);
std::string PartRecordLine(const std::string& path);

// Stops the run when the rename `renaming` ("FROM to TO") between the
// master's name and the backup's failed: its error report, and when the
// file was left under both names, the run's moment Moment::kUnderBothNames
// (so the stop says the backup holds every old record).
void StopIfNotRenamed(PurgeRun& run, Renamed renamed, const std::string& renaming,
                      const std::string& reason);
