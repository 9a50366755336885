// The status file a monitor reads (--status-file=FILE), after a complete
// run, a stop and a stop by a signal, read the way a node exporter's
// textfile collector reads Prometheus's text format.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "screen/exit_status.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"
#include "testing/test_files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "testing/purge_runs_posix.h"
#endif

namespace {

bool IsName(const std::string& name, bool colon) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) != 0) return false;
  for (char c : name)
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_' && (!colon || c != ':'))
      return false;
  return true;
}

struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// One sample line: NAME, its labels in braces (NAME="VALUE", with \\, \"
// and \n escaped, a comma between), a blank and a number. "" when it is
// one, else what breaks the rules.
std::string ParseSample(const std::string& line, Sample* sample) {
  size_t at = line.find_first_of("{ ");
  if (at == std::string::npos) return "no value";
  sample->name = line.substr(0, at);
  if (!IsName(sample->name, true)) return "no metric's name";
  if (line[at] == '{') {
    for (++at; at < line.size() && line[at] != '}';) {
      size_t equals = line.find('=', at);
      if (equals == std::string::npos || equals + 1 >= line.size() || line[equals + 1] != '"')
        return "a label without a quoted value";
      std::string label = line.substr(at, equals - at), value;
      if (!IsName(label, false)) return "no label's name: " + label;
      for (at = equals + 2; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\') {
          if (++at == line.size() || std::string("\\\"n").find(line[at]) == std::string::npos)
            return "an escape the format does not know";
          value += line[at] == 'n' ? '\n' : line[at];
        } else {
          value += line[at];
        }
      }
      if (at == line.size()) return "a label's value not closed";
      if (!sample->labels.emplace(label, value).second) return "a label twice";
      if (++at < line.size() && line[at] == ',') ++at;
    }
    if (at == line.size()) return "the labels not closed";
    ++at;
  }
  if (at >= line.size() || line[at] != ' ') return "no blank before the value";
  std::string value = line.substr(at + 1);
  char* end = nullptr;
  sample->value = std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0' || !std::isfinite(sample->value)) return "no number: " + value;
  return "";
}

// The samples of a text in Prometheus's exposition format, by series
// (`name{label="value",...,}`, the labels in order of name), as its rules
// have them: every line ends in a line feed; "# HELP NAME text" and "# TYPE
// NAME gauge" at most once a metric, the type before its samples; a
// metric's samples together; no series twice. Each break of a rule is a
// failure of the test, with its line.
std::map<std::string, double> SamplesOf(const std::string& text) {
  std::map<std::string, double> samples;
  if (!text.empty() && text.back() != '\n') ADD_FAILURE() << "the last line has no line end";
  std::set<std::string> typed, helped, done;
  std::string current;  // the metric whose samples come now
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    if (line.empty()) continue;
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
      std::istringstream words(line.substr(7));
      std::string name, rest;
      words >> name;
      std::getline(words, rest);
      EXPECT_TRUE(IsName(name, true));
      bool type = line[2] == 'T';
      EXPECT_TRUE((type ? typed : helped).insert(name).second) << "a second such line";
      if (type) {
        EXPECT_EQ(rest, " gauge");
        EXPECT_EQ(done.count(name), 0u) << "its type after its samples";
      }
      continue;
    }
    EXPECT_NE(line[0], '#') << "a comment the format does not know";
    Sample sample;
    std::string broken = ParseSample(line, &sample);
    if (!broken.empty()) {
      ADD_FAILURE() << broken;
      continue;
    }
    EXPECT_EQ(typed.count(sample.name), 1u) << "no type before its samples";
    if (sample.name != current) {
      EXPECT_TRUE(done.insert(sample.name).second) << "its samples apart";
      current = sample.name;
    }
    std::string series = sample.name + "{";
    for (const auto& [label, value] : sample.labels) series += label + "=\"" + value + "\",";
    series += "}";
    EXPECT_TRUE(samples.emplace(series, sample.value).second) << "a series twice: " << series;
  }
  return samples;
}

// The seconds since 1970 of the tests' stopped clock, 2026-12-22 10:00:00
// in the local time both this test and the program run in.
double TodaysEnd() {
  std::tm today{};
  today.tm_year = 2026 - 1900;
  today.tm_mon = 11;
  today.tm_mday = 22;
  today.tm_hour = 10;
  today.tm_isdst = -1;
  return static_cast<double>(std::mktime(&today));
}

const char kEnd[] = "swapwell_purge_last_run_end_timestamp_seconds";
const char kStatus[] = "swapwell_purge_last_run_exit_status";
const char kDuration[] = "swapwell_purge_last_run_duration_seconds";
const char kRecords[] = "swapwell_purge_last_run_records";
const char kSuccess[] = "swapwell_purge_last_success_timestamp_seconds";

std::string Series(const std::string& name, const std::string& mode, const std::string& kind = "") {
  std::string labels = "config=\"SWAPWELL.CFG\",";
  if (!kind.empty()) labels += "kind=\"" + kind + "\",";
  if (!mode.empty()) labels += "mode=\"" + mode + "\",";
  return name + "{" + labels + "}";
}

// A purge that completes, a check, then one that stops: each run's end
// replaces the file; the last success is the last complete purge's, kept
// through the runs after it; a run without totals has no records.
TEST(StatusFileTest, EachRunReplacesTheFileAndTheLastSuccessIsKept) {
  TempDir dir;
  LayPurge(dir, MasterOf({{"11111", "12-21-26"}, {"00000", "01-01-60"}, {"22222", "12-22-26"}}));
  const std::string file = dir.File("swapwell.prom");
  const std::string option = "--status-file=swapwell.prom";
  const double end = TodaysEnd();

  ProgramRun purge = RunPurgeToday({option, "SWAPWELL.CFG"}, dir.path);
  ASSERT_EQ(purge.exitStatus, kExitComplete) << purge.output;
  EXPECT_EQ(purge.errorOutput, "");
  std::map<std::string, double> samples = SamplesOf(ReadBytes(file));
  std::map<std::string, double> expected = {
      {Series(kEnd, "purge"), end},
      {Series(kStatus, "purge"), 0},
      {Series(kDuration, "purge"), samples[Series(kDuration, "purge")]},
      {Series(kRecords, "purge", "processed"), 3},
      {Series(kRecords, "purge", "deleted"), 2},
      {Series(kRecords, "purge", "retained"), 1},
      {Series(kSuccess, ""), end},
  };
  EXPECT_EQ(samples, expected);
  EXPECT_GE(samples[Series(kDuration, "purge")], 0);

  // The check has totals of its own, and is no purge that completed.
  ProgramRun check =
      RunPurge({"--check", option, "SWAPWELL.CFG"}, dir.path, FixedClock("2026-12-23"));
  ASSERT_EQ(check.exitStatus, kExitComplete) << check.output;
  samples = SamplesOf(ReadBytes(file));
  EXPECT_EQ(samples[Series(kEnd, "check")], end + 86400);
  EXPECT_EQ(samples[Series(kRecords, "check", "processed")], 1);
  EXPECT_EQ(samples[Series(kSuccess, "")], end);
  EXPECT_EQ(samples.count(Series(kEnd, "purge")), 0u) << "the file holds the last run alone";

  // A stop: its exit status, no totals, the success before it kept.
  WriteBytes(dir.File("DATA/SWAPWELL.BAK"), "");
  ProgramRun stop = RunPurgeToday({option, "SWAPWELL.CFG"}, dir.path);
  ASSERT_EQ(stop.exitStatus, kExitFatalStop) << stop.output;
  samples = SamplesOf(ReadBytes(file));
  expected = {
      {Series(kEnd, "purge"), end},
      {Series(kStatus, "purge"), kExitFatalStop},
      {Series(kDuration, "purge"), samples[Series(kDuration, "purge")]},
      {Series(kSuccess, ""), end},
  };
  EXPECT_EQ(samples, expected);
}

// A status file that cannot be written is a warning, and the run ends as
// it would have; so does one whose previous text is no status file.
TEST(StatusFileTest, AFileThatCannotBeWrittenIsAWarningOnly) {
  TempDir dir;
  LayPurge(dir, MasterOf({{"22222", "12-22-26"}}));
  ProgramRun run = RunPurgeToday({"--status-file=NOWHERE/swapwell.prom", "SWAPWELL.CFG"}, dir.path);
  EXPECT_EQ(run.exitStatus, kExitComplete) << run.output;
  // The warning, standard error's one line, is taken for its last line.
  EXPECT_EQ(run.errorOutput, "");
  EXPECT_TRUE(run.errorLastLine.starts_with(
      "swapwell-purge: warning: cannot write the status file NOWHERE/swapwell.prom: "))
      << run.errorLastLine;

  WriteBytes(dir.File("swapwell.prom"), "not a status file\n" + std::string(kSuccess) + " x\n");
  WriteBytes(dir.File("DATA/SWAPWELL.BAK"), "");
  run = RunPurgeToday({"--status-file=swapwell.prom", "SWAPWELL.CFG"}, dir.path);
  EXPECT_EQ(run.exitStatus, kExitFatalStop);
  std::map<std::string, double> samples = SamplesOf(ReadBytes(dir.File("swapwell.prom")));
  EXPECT_EQ(samples[Series(kStatus, "purge")], kExitFatalStop);
  EXPECT_EQ(samples.count(Series(kSuccess, "")), 0u);
}

#ifndef _WIN32
// The end, in the last line and in the status file, is the host's local
// time with its offset from UTC, for zones east and west of it and one a
// half hour off.
TEST(StatusFileTest, TheEndIsTheLocalTimeWithItsOffset) {
  std::tm today{};
  today.tm_year = 2026 - 1900;
  today.tm_mon = 11;
  today.tm_mday = 22;
  today.tm_hour = 10;
  const double kTenUtc = static_cast<double>(timegm(&today));
  struct Case {
    std::string zone;  // TZ, POSIX's form
    std::string offset;
    int seconds;  // east of UTC
  } cases[] = {
      {"UTC0", "+00:00", 0},
      {"CET-1", "+01:00", 3600},
      {"IST-5:30", "+05:30", 19800},
      {"EST5", "-05:00", -18000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    TempDir dir;
    LayPurge(dir, MasterOf({{"22222", "12-22-26"}}));
    ProgramRun run = RunPurge({"--status-file=swapwell.prom", "SWAPWELL.CFG"}, dir.path,
                              TodaysClock({"env", "TZ=" + c.zone}));
    ASSERT_EQ(run.exitStatus, kExitComplete) << run.output;
    EXPECT_TRUE(run.lastLineEnd.ends_with("; ended 2026-12-22T10:00:00" + c.offset))
        << run.lastLineEnd;
    std::map<std::string, double> samples = SamplesOf(ReadBytes(dir.File("swapwell.prom")));
    EXPECT_EQ(samples[Series(kEnd, "purge")], kTenUtc - c.seconds);
  }
}

// A stop by a signal is recorded with the signal's exit status. The run is
// held among its tries of a master that another program holds open, where
// it looks for a signal between tries; on the real clock, so that the
// signal reaches the program itself.
TEST(StatusFileTest, AStopBySignalIsRecorded) {
  TempDir dir;
  LayPurge(dir, MasterOf({{"22222", "12-22-26"}}));
  WriteBytes(dir.File("swapwell.prom"), "# TYPE " + std::string(kSuccess) + " gauge\n" + kSuccess +
                                            "{config=\"SWAPWELL.CFG\"} 12.5\n");
  int held = open(dir.File("DATA/SWAPWELL.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  std::string log = dir.File("purge.log");
  double before = static_cast<double>(std::time(nullptr));
  pid_t run =
      StartPurge({dir.path, log, {}, false, {"--status-file=swapwell.prom", "SWAPWELL.CFG"}});
  for (int waited = 0; waited < 20'000 && ReadBytes(log).find("running...") == std::string::npos;
       ++waited)
    usleep(1000);
  kill(run, SIGTERM);
  int status = WaitForPurge(run);
  close(held);
  ASSERT_EQ(status, 128 + SIGTERM) << ReadBytes(log);
  EXPECT_NE(ReadBytes(log).find("Stopped by SIGTERM.\nRun the purge again.\n"), std::string::npos)
      << ReadBytes(log);
  std::map<std::string, double> samples = SamplesOf(ReadBytes(dir.File("swapwell.prom")));
  EXPECT_EQ(samples[Series(kStatus, "purge")], 128 + SIGTERM);
  EXPECT_GE(samples[Series(kEnd, "purge")], before);
  EXPECT_LE(samples[Series(kEnd, "purge")], static_cast<double>(std::time(nullptr)) + 1);
  EXPECT_EQ(samples[Series(kSuccess, "")], 12.5);
  EXPECT_EQ(samples.count(Series(kRecords, "purge", "processed")), 0u);
}
#endif

}  // namespace
