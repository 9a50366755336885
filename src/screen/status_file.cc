/*
 * Turns a finished run into a set of gauges and puts them in the file named by the run.
 * WriteStatusFile first reads the text already there, because StatusText may have to carry the
 * last success over from it and the replacement discards it. StatusText itself touches no file:
 * its result depends only on its arguments. A failed write ends in a warning and a normal return,
 * so the caller can go on to end the process.
 */
#include "screen/status_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "host/disk.h"
#include "host/terminal.h"
#include "screen/exit_status.h"
#include "screen/screen_text.h"

namespace {

constexpr char kLastSuccess[] = "swapwell_purge_last_success_timestamp_seconds";

// A label's value as the format writes it: UTF-8 as the screen shows the
// name (a control character as its glyph, so no line end), a backslash and
// a double quote escaped.
std::string LabelValue(const std::string& text) {
  // Glyphs are substituted before escaping, so the second loop sees the final bytes: a"b becomes
  // a\"b.
  std::string shown;
  for (char32_t character : ToScreenCharacters(text)) AppendUtf8(character, &shown);
  std::string escaped;
  for (char c : shown) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string Number(double value) {
  char text[48];
  // Three decimals keep milliseconds: 1.5 is written as "1.500".
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// One gauge: its help, its type, and its samples, each labels and a value.
std::string Gauge(const std::string& name, const std::string& help,
                  const std::vector<std::pair<std::string, std::string>>& samples) {
  std::string text = "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n";
  for (const auto& [labels, value] : samples) text += name + "{" + labels + "} " + value + "\n";
  return text;
}

// The last success a previous file gave, as it wrote it; "" for none.
std::string PreviousSuccess(const std::string& previous) {
  // Split by hand: a string stream would link the locale's machinery into
  // the program and grow its resident set.
  for (size_t from = 0, to; from < previous.size(); from = to + 1) {
    to = previous.find('\n', from);
    // A last line without a line end runs to the end of the text; `from` then passes the size and
    // the loop ends.
    if (to == std::string::npos) to = previous.size();
    std::string line = previous.substr(from, to - from);
    if (!line.starts_with(kLastSuccess)) continue;
    // sizeof counts the terminating zero, so less one it is the index just behind the name. Only a
    // brace or a blank there makes it this gauge and not a longer name with the same beginning.
    char next = line.size() > sizeof kLastSuccess - 1 ? line[sizeof kLastSuccess - 1] : '\0';
    if (next != '{' && next != ' ') continue;
    // For a line ending in `"} 12.000` this takes "12.000".
    std::string value = line.substr(line.find_last_of(" }") + 1);
    char* end = nullptr;
    double seconds = std::strtod(value.c_str(), &end);
    // The whole rest of the line must be one finite number, otherwise the search goes on. The text
    // is returned, not the parsed double, so repeated carrying over never alters it.
    if (!value.empty() && *end == '\0' && std::isfinite(seconds)) return value;
  }
  return "";
}

}  // namespace

std::string StatusText(const PurgeRun& run, const RunEnd& end, const EndTime& time,
                       const std::string& previous) {
  std::string config = "config=\"" + LabelValue(run.configName) + "\"";
  std::string labels = config + ",mode=\"" + std::string(NameOf(run.mode)) + "\"";
  std::string text = Gauge("swapwell_purge_last_run_end_timestamp_seconds",
                           "When the last run ended, in seconds since 1970.",
                           {{labels, Number(time.ended.sinceEpoch)}});
  text += Gauge("swapwell_purge_last_run_exit_status",
                "The last run's exit status: 0 complete, 1 a tested stop, 2 a failed file "
                "operation, 3 a check that found a backup to recover, 128 and more a signal.",
                {{labels, std::to_string(end.exitStatus)}});
  text += Gauge("swapwell_purge_last_run_duration_seconds", "How long the last run took.",
                {{labels, Number(time.seconds)}});
  if (end.totals != nullptr) {
    text += Gauge("swapwell_purge_last_run_records",
                  "The last run's totals: records processed, deleted and retained.",
                  {{labels + ",kind=\"processed\"", std::to_string(end.totals->processed)},
                   {labels + ",kind=\"deleted\"", std::to_string(end.totals->deleted)},
                   {labels + ",kind=\"retained\"", std::to_string(end.totals->retained)}});
  }
  // A check that exits with 0 has purged nothing, so it keeps the earlier success just as a stop
  // does.
  std::string success = run.mode == RunMode::kPurge && end.exitStatus == kExitComplete
                            ? Number(time.ended.sinceEpoch)
                            : PreviousSuccess(previous);
  if (!success.empty()) {
    text += Gauge(kLastSuccess, "When the last purge that completed ended, in seconds since 1970.",
                  {{config, success}});
  }
  return text;
}

void WriteStatusFile(const PurgeRun& run, const RunEnd& end, const EndTime& time) {
  if (run.statusFile.empty()) return;
  std::string previous, reason;
  // A failed read, as when no file exists yet, counts as no earlier success.
  if (!ReadWholeFile(run.statusFile, &previous, &reason)) previous.clear();
  if (ReplaceWholeFile(run.statusFile, StatusText(run, end, time, previous), &reason)) return;
  std::string shown;
  for (char32_t character : ToScreenCharacters(run.statusFile)) AppendUtf8(character, &shown);
  WriteErrorOutput(std::string(IsJournalStream(StandardStream::kError) ? "<4>" : "") +
                   "swapwell-purge: warning: cannot write the status file " + shown + ": " +
                   reason + "\n");
}
