#include "screen/stop.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/file_exists.h"
#include "host/process.h"
#include "host/terminal.h"
#include "screen/screen_text.h"

namespace {

// The run as its last line names it.
struct RunName {
  std::string mode = "purge";
  std::string configName;
  std::string backupPath;  // once a purge holds its data directory
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};
RunName run;

// A line as its cells show it: no byte of a name reaches the reader raw.
std::string AsShown(const std::string& line) {
  std::string shown;
  for (char32_t character : ToScreenCharacters(line)) AppendUtf8(character, &shown);
  return shown;
}

std::string RunOf() { return "swapwell-purge: " + run.mode + " of " + run.configName; }

std::string CompletedIn() {
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return RunOf() + " completed in " + text + " s";
}

// Every stop ends here: its lines at the cursor, then the end of the run, by
// `signal` when one asked for it. Unless standard error is the screen's own
// terminal, the lines go there too, so that a scheduler that reports what a
// job writes there (cron mails it) reports exactly the runs that failed. The
// copy follows the screen, so a log that takes both streams reads in order.
[[noreturn]] void StopWith(ConsoleScreen& screen, StopLines lines, int exitStatus, int signal = 0) {
  if (!run.backupPath.empty()) {
    int16_t backup;
    FileExists(run.backupPath, backup);
    if (backup == -1)
      lines =
          WithNextStep(lines, {"swapwell-purge --check " + run.configName + " says what to do."});
  }
  screen.BeginStop();
  StopLines plain;
  for (const std::string& line : lines) {
    screen.WriteLine(line);
    plain.push_back(AsShown(line));
  }
  std::string summary = AsShown(RunOf() + " stopped (exit status " + std::to_string(exitStatus) +
                                "): " + lines.front());
  screen.Close(summary, LinePriority::kError);
  if (!screen.Drawn()) plain.push_back(summary);
  if (!ErrorIsTheOutputTerminal()) {
    std::string text;
    bool journal = IsJournalStream(StandardStream::kError);
    for (const std::string& line : plain) text += (journal ? "<3>" : "") + line + "\n";
    WriteErrorOutput(text);
  }
  if (signal != 0) EndBySignal(signal);
  std::exit(exitStatus);
}

}  // namespace

void NameRun(const std::string& mode, const std::string& configName) {
  run.mode = mode;
  run.configName = configName;
  run.start = std::chrono::steady_clock::now();
}

void NoteBackup(const std::string& backupPath) { run.backupPath = backupPath; }

StopLines WithNextStep(StopLines lines, const StopLines& step) {
  auto at = std::find(lines.begin(), lines.end(), "See docs - FATAL!");
  lines.insert(at, step.begin(), step.end());
  return lines;
}

void FatalStop(ConsoleScreen& screen, const StopLines& lines) {
  StopWith(screen, lines, kExitFatalStop);
}

void FailureStop(ConsoleScreen& screen, const StopLines& lines) {
  screen.SetColour(Colour::kLightRed);
  StopWith(screen, lines, kExitFailure);
}

void SignalStop(ConsoleScreen& screen, int signal, const StopLines& lines) {
  StopLines all = {"Stopped by " + SignalName(signal) + "."};
  all.insert(all.end(), lines.begin(), lines.end());
  screen.SetColour(Colour::kLightRed);
  StopWith(screen, all, ShellStatusOfSignal(signal), signal);
}

void StopIfAsked(ConsoleScreen& screen, const StopLines& lines) {
  if (int signal = StopSignal(); signal != 0) SignalStop(screen, signal, lines);
}

void CompleteRun(ConsoleScreen& screen, const PurgeTotals& totals) {
  screen.Close(AsShown(CompletedIn() + ": " + std::to_string(totals.processed) + " processed, " +
                       std::to_string(totals.deleted) + " deleted, " +
                       std::to_string(totals.retained) + " retained"),
               LinePriority::kNotice);
  std::exit(kExitComplete);
}

void CompleteRun(ConsoleScreen& screen) {
  screen.Close(AsShown(CompletedIn()), LinePriority::kNotice);
  std::exit(kExitComplete);
}
