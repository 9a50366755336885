#include "screen/stop.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/clock.h"
#include "host/command_line.h"
#include "host/host_path.h"
#include "host/process.h"
#include "host/terminal.h"
#include "screen/screen_text.h"
#include "screen/status_file.h"

namespace {

constexpr char kBackupDeleted[] = "The new master is complete; the backup is deleted.";

// A line as its cells show it: no byte of a name reaches the reader raw.
std::string AsShown(const std::string& line) {
  std::string shown;
  for (char32_t character : ToScreenCharacters(line)) AppendUtf8(character, &shown);
  return shown;
}

double SecondsOf(const PurgeRun& run) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
}

// The line for logs and monitors that ends the plain output: the run
// ("swapwell-purge: purge of SWAPWELL.CFG", or "swapwell-purge: purge"
// where no name was given), `outcome` (how it ended), the data directory
// (once the configuration named it) and when it ended, as shown.
std::string LastLine(const PurgeRun& run, const std::string& outcome, const WallTime& ended) {
  std::string line = "swapwell-purge: " + std::string(NameOf(run.mode));
  if (!run.configName.empty()) line += " of " + run.configName;
  line += " " + outcome;
  if (!run.dataDirectoryHostPath.empty()) line += "; data " + run.dataDirectoryHostPath;
  return AsShown(line + "; ended " + ended.local);
}

std::string CompletedIn(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return std::string("completed in ") + text + " s";
}

// Undoes what the rotation has done so far where it can; true when the
// files are as before the run. Tried once: a stop is never made twice over.
bool Undo(PurgeRun& run, StopLines* lines) {
  auto undo = run.undo;
  run.undo = nullptr;
  return undo != nullptr && undo(run, lines);
}

// The line that follows a stop's report at the run's moment, if any: where
// the old records are, or that the master is as before the run.
void AddNoteOnTheOldRecords(const PurgeRun& run, bool undone, StopLines* lines) {
  if (RowOf(run.moment).backupHoldsOldMaster) lines->push_back(OldRecordsNote(run.backupPath));
  if (undone || run.moment == Moment::kNewMasterNamed) lines->push_back(kAsBefore);
  if (run.moment == Moment::kBackupDeleted) lines->push_back(kBackupDeleted);
}

// Whether a purge's stop leaves a file under the backup's name.
bool LeavesBackup(const PurgeRun& run) {
  return run.mode == RunMode::kPurge && (RowOf(run.moment).backupHoldsOldMaster ||
                                         run.moment == Moment::kNewMasterNamed || run.foundBackup);
}

// A purge's stop that leaves a backup names the next step.
void AddNextStep(const PurgeRun& run, StopLines* lines) {
  if (!LeavesBackup(run)) return;
  lines->push_back(AdvisedCommand(run, "--check") + " says what to do.");
}

[[noreturn]] void End(PurgeRun& run, const RunEnd& end) {
  if (run.end != nullptr) run.end(run, end);
  EndProcess(run, end);
}

}  // namespace

// Every run ends here. A complete one: the screen closed with the last
// line. A stop: its lines at the cursor, then the end of the run, by the
// signal when one asked for it. Unless standard error is the screen's own
// terminal or standard output's journal stream, a stop's lines go there
// too, so that a scheduler that reports what a job writes there (cron
// mails it) reports exactly the runs that failed. The copy follows the
// screen, so a log that takes both streams reads in order.
void EndProcess(PurgeRun& run, const RunEnd& end) {
  ConsoleScreen& screen = run.screen;
  WallTime ended = SystemWallTime();
  double seconds = SecondsOf(run);
  if (end.exitStatus == kExitComplete) {
    std::string outcome = CompletedIn(seconds);
    if (const PurgeTotals* totals = end.totals)
      outcome += ": " + std::to_string(totals->processed) + " processed, " +
                 std::to_string(totals->deleted) + " deleted, " + std::to_string(totals->retained) +
                 " retained";
    screen.Close(LastLine(run, outcome, ended), LinePriority::kNotice);
    WriteStatusFile(run, end, {ended, seconds});
    std::exit(kExitComplete);
  }
  screen.BeginStop();
  StopLines plain;
  for (const std::string& line : end.lines) {
    screen.WriteLine(line);
    plain.push_back(AsShown(line));
  }
  std::string summary = LastLine(
      run, "stopped (exit status " + std::to_string(end.exitStatus) + "): " + end.lines.front(),
      ended);
  screen.Close(summary, LinePriority::kError);
  if (!screen.Drawn()) plain.push_back(summary);
  // Standard error that is standard output's own journal stream (a
  // service's, by default) already has the lines.
  bool journal = IsJournalStream(StandardStream::kError);
  bool outputsStream = journal && IsJournalStream(StandardStream::kOutput);
  if (!ErrorIsTheOutputTerminal() && !outputsStream) {
    std::string text;
    for (const std::string& line : plain) text += (journal ? "<3>" : "") + line + "\n";
    WriteErrorOutput(text);
  }
  WriteStatusFile(run, end, {ended, seconds});
  if (end.signal != 0) EndBySignal(end.signal);
  std::exit(end.exitStatus);
}

void NameRun(PurgeRun& run, RunMode mode, const std::string& configName) {
  run.mode = mode;
  run.configName = configName;
  run.start = std::chrono::steady_clock::now();
}

std::string AdvisedCommand(const PurgeRun& run, const std::string& option) {
  bool relative = IsRelativeHostPath(HostPathFor(run.masterPath));
  return PastableCommand({option, AbsoluteHostPath(HostPathFor(run.configName))},
                         relative ? AbsoluteHostPath(".") : "");
}

std::string OldRecordsNote(const std::string& backupPath) {
  return "Every record of the old master is in " + backupPath + ".  See docs.";
}

void FatalStop(PurgeRun& run, const StopLines& lines, SeeDocs seeDocs, ExitStatus exitStatus) {
  RunEnd report{lines, exitStatus};
  // Only the rotation's own conditions come while it has something to undo
  // (another program holding the master at the end of the pass).
  if (Undo(run, &report.lines)) report.lines.push_back(kAsBefore);
  AddNextStep(run, &report.lines);
  if (seeDocs == SeeDocs::kFatal) report.lines.push_back(kSeeDocsFatal);
  End(run, report);
}

void FailureStop(PurgeRun& run, const StopLines& lines) {
  RunEnd report{lines, kExitFailure};
  bool undone = Undo(run, &report.lines);
  AddNoteOnTheOldRecords(run, undone, &report.lines);
  AddNextStep(run, &report.lines);
  run.screen.SetColour(Colour::kLightRed);
  End(run, report);
}

void SignalStop(PurgeRun& run, int signal, const StopLines& lines) {
  RunEnd report{{"Stopped by " + SignalName(signal) + "."}, ShellStatusOfSignal(signal), signal};
  report.lines.insert(report.lines.end(), lines.begin(), lines.end());
  bool undone = Undo(run, &report.lines);
  AddNoteOnTheOldRecords(run, undone, &report.lines);
  AddNextStep(run, &report.lines);
  // A purge stopped with the old master back under its name, or before it
  // changed anything, is simply run again.
  if (run.mode == RunMode::kPurge && !LeavesBackup(run) && run.moment == Moment::kUntouched)
    report.lines.push_back(kRunAgain);
  run.screen.SetColour(Colour::kLightRed);
  End(run, report);
}

void StopIfAsked(PurgeRun& run) {
  if (int signal = StopSignal(); signal != 0) SignalStop(run, signal);
}

void CompleteRun(PurgeRun& run, const PurgeTotals& totals) {
  End(run, {{}, kExitComplete, 0, &totals});
}

void CompleteRun(PurgeRun& run) { End(run, {{}, kExitComplete}); }
