#pragma once

#include <string>

#include "host/clock.h"
#include "screen/purge_totals.h"
#include "screen/run_moment.h"

// The status file a monitor reads (--status-file=FILE): after every run
// that ends by itself, complete or stopped (by a signal too), FILE is
// replaced in one step (host/disk.h, ReplaceWholeFile) by the last run, in
// Prometheus's text exposition format as a node exporter's textfile
// collector reads it: each gauge's "# HELP" and "# TYPE" lines, then its
// samples, labelled with the configuration's name as given and the mode
// ("purge", "check", "recovery"):
//   swapwell_purge_last_run_end_timestamp_seconds  when it ended, in s since 1970 (UTC)
//   swapwell_purge_last_run_exit_status            its exit status
//   swapwell_purge_last_run_duration_seconds       how long it ran
//   swapwell_purge_last_run_records                its totals, with kind="processed",
//                                                  "deleted" and "retained" (only a run that
//                                                  has them: a complete purge or check)
//   swapwell_purge_last_success_timestamp_seconds  when the last purge that completed
//                                                  ended, labelled with the configuration
//                                                  alone: this run's, else the one the
//                                                  previous file held (none: no sample)

// When a run ended, and its wall time, for its status file.
struct EndTime {
  WallTime ended;
  double seconds = 0;
};

// The file's text for `run` ended as `end` at `time`; `previous` is what
// the file held before ("" for none), for the last success.
std::string StatusText(const PurgeRun& run, const RunEnd& end, const EndTime& time,
                       const std::string& previous);

// Replaces the run's status file (PurgeRun::statusFile), when it has one,
// with StatusText. A file that cannot be written is a warning on standard
// error, "swapwell-purge: warning: cannot write the status file FILE:
// REASON" (on the journal's stream at the warning priority, <4>); the run
// ends as it would have.
void WriteStatusFile(const PurgeRun& run, const RunEnd& end, const EndTime& time);
