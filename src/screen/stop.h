#pragma once

#include <string>
#include <vector>

#include "screen/console_screen.h"
#include "screen/exit_status.h"
#include "screen/purge_totals.h"
#include "screen/run_moment.h"

// The ways a run ends. Each writes its lines at the cursor, each followed by
// a line end, and ends the process at once: nothing is closed, renamed or
// deleted on the way out, so the data files stay as the last step left
// them, with one exception: a stop from the new master's making until the
// backup is deleted first undoes what the rotation did where it can
// (PurgeRun::undo, master/rotation.h), so that the files are as before the
// run.
// Unless standard error is the terminal the screen is on, or the journal
// stream standard output is (same device and inode, as a service's two
// streams are), a stop's lines are also written there, as plain UTF-8
// lines. Plain output ends in one line for logs and monitors,
// "swapwell-purge: MODE of CFG completed in S s..." or
// "... stopped (exit status N): " and the stop's first line, then where the
// data directory is and when the run ended, "; data /srv/swapwell/DATA;
// ended 2027-01-04T03:00:02+01:00" (no data part before the configuration
// named one; "swapwell-purge: MODE" alone where no name was given); the
// stopped form goes to standard error too. On the journal's stream a stop's
// lines carry the priority <3>, the completed line <5>. Every end, a stop's
// and a complete run's, is recorded in the run's status file, when it has
// one (screen/status_file.h).
//
// A stop takes its notes from the run's moment (screen/run_moment.h), never
// from its caller: an error report (FailureStop, SignalStop) is followed by
// where the old records are, OldRecordsNote from the rename on until the
// backup is deleted and "The new master is complete; the backup is
// deleted." after, or "The master is as it was before the purge." once
// the undo has put the files back (or while the old master is in place
// beside a new master under the backup's name); and a purge's stop that leaves a
// file of its own under the backup's name (or one it found) names the next
// step, "swapwell-purge --check CFG says what to do." (AdvisedCommand), just
// before kSeeDocsFatal, or last; a purge's stop by a signal that leaves the
// master as it was (undone, or never changed) ends in "Run the purge
// again.". A stop never starts another: whatever it says is worked out
// before it is called, and the undo stops nothing.

// The last line of a stop for a condition the program tests for, after the
// lines that name it.
constexpr char kSeeDocsFatal[] = "See docs - FATAL!";

// What a run that changed nothing in the end says of the files (a stop
// that undid the rotation, a recovery that put the old master back), and
// the next step after it.
constexpr char kAsBefore[] = "The master is as it was before the purge.";
constexpr char kRunAgain[] = "Run the purge again.";

// The program's end: writes it on the screen (and a stop's lines to
// standard error), records it in the status file and ends the process.
// PurgeRun::end is this unless a test set it.
[[noreturn]] void EndProcess(PurgeRun& run, const RunEnd& end);

// Names the run for its last line, once the command line is read: its mode
// and the configuration's name as given.
// The run's wall time counts from here.
void NameRun(PurgeRun& run, RunMode mode, const std::string& configName);

// The command a stop or the check advises, `option` ("--check") on the
// configuration, as the operator pastes it into this host's shell in any
// directory (host/command_line.h, PastableCommand): the configuration by
// its absolute path, and, where the data directory is relative to the
// directory the run started in, a change to that directory first:
//   swapwell-purge --check /srv/swapwell/SWAPWELL.CFG
//   cd /srv/swapwell && swapwell-purge --check /srv/swapwell/SWAPWELL.CFG
std::string AdvisedCommand(const PurgeRun& run, const std::string& option);

// "Every record of the old master is in BACKUP.  See docs.": where the
// complete old records are, from the rename on until the backup is deleted.
std::string OldRecordsNote(const std::string& backupPath);

// Whether a condition's lines end in kSeeDocsFatal.
enum class SeeDocs { kFatal, kNo };

// A condition the program tests for, in the colour in effect: `lines`, the
// next step when one is due, then kSeeDocsFatal (unless SeeDocs::kNo); exit
// status kExitFatalStop, or the check's kExitRecoverableBackup.
[[noreturn]] void FatalStop(PurgeRun& run, const StopLines& lines,
                            SeeDocs seeDocs = SeeDocs::kFatal,
                            ExitStatus exitStatus = kExitFatalStop);

// A file operation that failed: the error report (HostError) and what the
// operator needs to know about the files, in light red.
[[noreturn]] void FailureStop(PurgeRun& run, const StopLines& lines);

// A signal asked the run to stop (host/process.h): "Stopped by SIGTERM."
// and `lines` after it, in light red; the process then ends as the signal
// would have ended it.
[[noreturn]] void SignalStop(PurgeRun& run, int signal, const StopLines& lines = {});

// SignalStop when a signal has asked the run to stop.
void StopIfAsked(PurgeRun& run);

// The run completed: the screen finished (on a terminal: its own attributes
// back), the last line with the totals of a purge or a check, or without
// any (a recovery), then exit status 0.
[[noreturn]] void CompleteRun(PurgeRun& run, const PurgeTotals& totals);
[[noreturn]] void CompleteRun(PurgeRun& run);
