#include "screen/stop.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/process.h"
#include "host/terminal.h"
#include "screen/screen_text.h"

namespace {

constexpr char kBackupDeleted[] = "The new master is complete; the backup is deleted.";
constexpr char kAsBefore[] = "The master is as it was before the purge.";

// A line as its cells show it: no byte of a name reaches the reader raw.
std::string AsShown(const std::string& line) {
  std::string shown;
  for (char32_t character : ToScreenCharacters(line)) AppendUtf8(character, &shown);
  return shown;
}

std::string RunOf(const PurgeRun& run) {
  return "swapwell-purge: " + run.mode + " of " + run.configName;
}

std::string CompletedIn(const PurgeRun& run) {
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return RunOf(run) + " completed in " + text + " s";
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

// A purge's stop that leaves a backup names the next step.
void AddNextStep(const PurgeRun& run, StopLines* lines) {
  if (run.mode != "purge") return;
  if (!RowOf(run.moment).backupHoldsOldMaster && run.moment != Moment::kNewMasterNamed &&
      !run.foundBackup)
    return;
  lines->push_back("swapwell-purge --check " + run.configName + " says what to do.");
}

[[noreturn]] void EndStop(PurgeRun& run, const StopReport& report) {
  if (run.endStop != nullptr) run.endStop(run, report);
  EndProcessAfterStop(run, report);
}

}  // namespace

// Every stop ends here: its lines at the cursor, then the end of the run, by
// the signal when one asked for it. Unless standard error is the screen's
// own terminal or standard output's journal stream, the lines go there too, so that a scheduler
// that reports what a job writes there (cron mails it) reports exactly the runs that failed. The
// copy follows the screen, so a log that takes both streams reads in order.
void EndProcessAfterStop(PurgeRun& run, const StopReport& report) {
  ConsoleScreen& screen = run.screen;
  screen.BeginStop();
  StopLines plain;
  for (const std::string& line : report.lines) {
    screen.WriteLine(line);
    plain.push_back(AsShown(line));
  }
  std::string summary = AsShown(RunOf(run) + " stopped (exit status " +
                                std::to_string(report.exitStatus) + "): " + report.lines.front());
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
  if (report.signal != 0) EndBySignal(report.signal);
  std::exit(report.exitStatus);
}

void NameRun(PurgeRun& run, const std::string& mode, const std::string& configName) {
  run.mode = mode;
  run.configName = configName;
  run.start = std::chrono::steady_clock::now();
}

std::string OldRecordsNote(const std::string& backupPath) {
  return "Every record of the old master is in " + backupPath + ".  See docs.";
}

void FatalStop(PurgeRun& run, const StopLines& lines, SeeDocs seeDocs, ExitStatus exitStatus) {
  StopReport report{lines, exitStatus};
  // Only the rotation's own conditions come while it has something to undo
  // (another program holding the master at the end of the pass).
  if (Undo(run, &report.lines)) report.lines.push_back(kAsBefore);
  AddNextStep(run, &report.lines);
  if (seeDocs == SeeDocs::kFatal) report.lines.push_back(kSeeDocsFatal);
  EndStop(run, report);
}

void FailureStop(PurgeRun& run, const StopLines& lines) {
  StopReport report{lines, kExitFailure};
  bool undone = Undo(run, &report.lines);
  AddNoteOnTheOldRecords(run, undone, &report.lines);
  AddNextStep(run, &report.lines);
  run.screen.SetColour(Colour::kLightRed);
  EndStop(run, report);
}

void SignalStop(PurgeRun& run, int signal, const StopLines& lines) {
  StopReport report{
      {"Stopped by " + SignalName(signal) + "."}, ShellStatusOfSignal(signal), signal};
  report.lines.insert(report.lines.end(), lines.begin(), lines.end());
  bool undone = Undo(run, &report.lines);
  AddNoteOnTheOldRecords(run, undone, &report.lines);
  AddNextStep(run, &report.lines);
  run.screen.SetColour(Colour::kLightRed);
  EndStop(run, report);
}

void StopIfAsked(PurgeRun& run) {
  if (int signal = StopSignal(); signal != 0) SignalStop(run, signal);
}

void CompleteRun(PurgeRun& run, const PurgeTotals& totals) {
  run.screen.Close(AsShown(CompletedIn(run) + ": " + std::to_string(totals.processed) +
                           " processed, " + std::to_string(totals.deleted) + " deleted, " +
                           std::to_string(totals.retained) + " retained"),
                   LinePriority::kNotice);
  std::exit(kExitComplete);
}

void CompleteRun(PurgeRun& run) {
  run.screen.Close(AsShown(CompletedIn(run)), LinePriority::kNotice);
  std::exit(kExitComplete);
}
