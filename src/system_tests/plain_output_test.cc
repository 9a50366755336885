// The program as shipped, run with its output going to a pipe: what it
// writes (the finished screen as plain rows, and a stop's lines again on
// standard error), its exit status and what it leaves on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "screen/exit_status.h"
#include "screen/pictures.h"
#include "master/master_record.h"
#include "testing/expected_screen.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"

namespace {

// Rows 1 to 11 as every run under the stopped clock writes them.
const std::string kBanner = ScreenBeforeTheMessages().PlainRows();

const std::vector<Row> kMaster = {
    {"11111", "12-21-26"},  // yesterday: goes
    {"00000", "01-01-60"},  // vacant: goes
    {"22222", "12-22-26"},  // today: stays
    {"33333", "03-07-89"},  // 1989: goes
    {"44444", "01-01-60"},  // 2060: stays
};
const std::string kRetained = MasterOf({kMaster[2], kMaster[4]});

TEST(RunTest, ACompleteRunShowsTheTotalsAndLeavesOnlyTheNewMaster) {
  TempDir dir;
  LayPurge(dir, MasterOf(kMaster));

  ProgramRun run = RunPurgeToday(dir.path);
  EXPECT_EQ(run.exitStatus, kExitComplete);
  EXPECT_EQ(run.output, kBanner + TotalsRows(5, 3));
  EXPECT_EQ(run.errorOutput, "");  // so cron has nothing to mail
  EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), kRetained);
  EXPECT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
}

// Each stop: the message from row 12 and on standard error, the exit
// status, and the data files exactly as they were.
TEST(RunTest, EachStopShowsItsMessageAndTouchesNoFile) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string config;                                      // SWAPWELL.CFG; "" for none
    std::vector<std::pair<std::string, std::string>> files;  // under DATA/
    int exitStatus;
    std::string message;  // {CHECK}: the check's command, as advised in the test's directory
  } cases[] = {
      {"no name",
       {},
       "",
       {},
       kExitFatalStop,
       "Run-time parameter '.cfg' name missing.  See docs.\n"},
      {"blank name",
       {"  "},
       "",
       {},
       kExitFatalStop,
       "Run-time parameter '.cfg' name missing.  See docs.\n"},
      {"absent configuration",
       {"NOPE.CFG"},
       "",
       {},
       kExitFatalStop,
       "Can't find NOPE.CFG on disk - FATAL!\n"},
      {"two words are one name",
       {"SWAPWELL.CFG", "B"},
       kFiveItems + "DATA\\\r\n",
       {},
       kExitFatalStop,
       "Can't find SWAPWELL.CFG B on disk - FATAL!\n"},
      {"blanks inside the name are kept",
       {"SWAPWELL.CFG  B"},
       kFiveItems + "DATA\\\r\n",
       {},
       kExitFatalStop,
       "Can't find SWAPWELL.CFG  B on disk - FATAL!\n"},
      {"quotes are part of the name",
       {"\"SWAPWELL.CFG\""},
       kFiveItems + "DATA\\\r\n",
       {},
       kExitFatalStop,
       "Can't find \"SWAPWELL.CFG\" on disk - FATAL!\n"},
      {"control characters in the name show as their glyphs",
       {"A\x1b[2J\a.CFG"},
       "",
       {},
       kExitFatalStop,
       "Can't find A\u2190[2J\u2022.CFG on disk - FATAL!\n"},
      {"a directory is no configuration",
       {"DATA"},
       "",
       {},
       kExitFatalStop,
       "Can't find DATA on disk - FATAL!\n"},
      {"no trailing backslash",
       {"SWAPWELL.CFG"},
       kFiveItems + "C:\\DATA\r\n",
       {},
       kExitFatalStop,
       "Path to SWAPWELL.DAT must end in a `\\' in SWAPWELL.CFG\nSee docs - FATAL!\n"},
      {"empty sixth item",
       {"SWAPWELL.CFG"},
       kFiveItems + "\r\n",
       {},
       kExitFatalStop,
       "Path to SWAPWELL.DAT must end in a `\\' in SWAPWELL.CFG\nSee docs - FATAL!\n"},
      {"five items",
       {"SWAPWELL.CFG"},
       kFiveItems,
       {},
       kExitFailure,
       "Error reading item 6 of SWAPWELL.CFG: end of file\n"
       "SWAPWELL.CFG holds 5 items; the sixth names the data directory.\n"},
      {"empty configuration",
       {"SWAPWELL.CFG"},
       "\x1A" + kFiveItems + "DATA\\\r\n",
       {},
       kExitFailure,
       "Error reading item 1 of SWAPWELL.CFG: end of file\n"
       "SWAPWELL.CFG holds no item; the sixth names the data directory.\n"},
      {"absent master",
       {"SWAPWELL.CFG"},
       kFiveItems + "C:\\NOWHERE\\\r\n",
       {},
       kExitFatalStop,
       "Can't find C:\\NOWHERE\\SWAPWELL.DAT - FATAL!\n"},
      {"absent master beside a backup",
       {"SWAPWELL.CFG"},
       kFiveItems + "DATA\\\r\n",
       {{"SWAPWELL.BAK", MasterOf(kMaster)}},
       kExitFatalStop,
       "Can't find DATA\\SWAPWELL.DAT - FATAL!\n"
       "Found DATA\\SWAPWELL.BAK left by an unfinished purge.\n"
       "{CHECK} says what to do.\n"},
      {"backup left by an unfinished purge",
       {"SWAPWELL.CFG"},
       kFiveItems + "DATA\\\r\n",
       {{"SWAPWELL.DAT", kRetained}, {"SWAPWELL.BAK", MasterOf(kMaster)}},
       kExitFatalStop,
       "Found DATA\\SWAPWELL.BAK left by an unfinished purge.\n"
       "{CHECK} says what to do.\nSee docs - FATAL!\n"},
      {"backup in other letter case",
       {"SWAPWELL.CFG"},
       kFiveItems + "DATA\\\r\n",
       {{"SWAPWELL.DAT", kRetained}, {"swapwell.bak", MasterOf(kMaster)}},
       kExitFatalStop,
       "Found DATA\\SWAPWELL.BAK left by an unfinished purge.\n"
       "{CHECK} says what to do.\nSee docs - FATAL!\n"},
      {"part-record at the end",
       {"SWAPWELL.CFG"},
       kFiveItems + "DATA\\\r\n",
       {{"SWAPWELL.DAT", MasterOf(kMaster) + "partial"}},
       kExitFatalStop,
       "Length of DATA\\SWAPWELL.DAT is not a whole number of records.\nSee docs - FATAL!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir.File("DATA"));
    if (!c.config.empty()) WriteBytes(dir.File("SWAPWELL.CFG"), c.config);
    for (const auto& [name, bytes] : c.files) WriteBytes(dir.File("DATA/" + name), bytes);

    ProgramRun run = RunPurgeToday(c.arguments, dir.path);
    std::string message = c.message;
    if (size_t at = message.find("{CHECK}"); at != std::string::npos)
      message.replace(at, 7, AdvisedIn(dir.path, "--check"));
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.output, kBanner + RowsOfLines(message));
    EXPECT_EQ(run.errorOutput, message);
    for (const auto& [name, bytes] : c.files)
      EXPECT_EQ(ReadBytes(dir.File("DATA/" + name)), bytes) << name;
    EXPECT_EQ(StateOf(dir.File("DATA")).size(), c.files.size());
  }
}

// The leading words are options: --help, -h or --version alone, answered
// on standard output with no screen at all; a mode's word first, the rest
// naming the configuration ("--" ends the options). An unknown option, or a
// word after --help, is refused on standard error with exit status 2,
// before any screen or file (here the configuration is named --help,
// --check or -A.CFG).
TEST(RunTest, OnlyTheLeadingWordsAreOptionsAndTheRestNamesAFile) {
  const std::string kUsageStart = "Usage: swapwell-purge [--status-file=FILE] [--] CONFIG\n";
  const std::string kTotals = TotalsRows(5, 3);
  const std::string kTry = "Try 'swapwell-purge --help' for more information.\n";
  auto banner = [](StatusLine line) {
    ConsoleScreen screen = ScreenBeforeTheMessages();
    ShowStatusLine(screen, line);
    return screen.PlainRows();
  };
  struct Case {
    std::vector<std::string> arguments;
    std::string config;  // the configuration's name
    int exitStatus;
    std::string output;  // for the usage: how it starts; a stop's rows from 12 are on standard
                         // error too
    bool purged = false;
    std::string refusal = "";  // standard error, for a refused command line (no output)
  } cases[] = {
      {{"--help"}, "--help", kExitComplete, kUsageStart},
      {{"-h"}, "--help", kExitComplete, kUsageStart},
      {{"  --help "}, "--help", kExitComplete, kUsageStart},  // the tail is trimmed first
      {{"--version"}, "--help", kExitComplete, "swapwell-purge " SWAPWELL_VERSION "\n"},
      {{"./--help"}, "--help", kExitComplete, kBanner + kTotals, true},
      {{"--", "--help"}, "--help", kExitComplete, kBanner + kTotals, true},
      {{"--help", "x"},
       "--help",
       kExitBadCommandLine,
       "",
       false,
       "swapwell-purge: extra operand 'x'\n" + kTry},
      {{"--version", "x"},
       "--help",
       kExitBadCommandLine,
       "",
       false,
       "swapwell-purge: extra operand 'x'\n" + kTry},
      {{"--dry-run", "SWAPWELL.CFG"},
       "SWAPWELL.CFG",
       kExitBadCommandLine,
       "",
       false,
       "swapwell-purge: unrecognized option '--dry-run'\n" + kTry},
      {{"-A.CFG"},
       "-A.CFG",
       kExitBadCommandLine,
       "",
       false,
       "swapwell-purge: invalid option -- 'A'\n" + kTry},
      {{"--check", "--", "-A.CFG"}, "-A.CFG", kExitComplete, banner(StatusLine::kCheck) + kTotals},
      {{"--check"},
       "--check",
       kExitFatalStop,
       banner(StatusLine::kCheck) + "Run-time parameter '.cfg' name missing.  See docs.\n"},
      {{"--check", "--check"},
       "--check",
       kExitBadCommandLine,
       "",
       false,
       "swapwell-purge: '--check' cannot follow '--check'\n" + kTry},
      {{"--recover", "  --", "--check"},
       "--check",
       kExitComplete,
       banner(StatusLine::kRecovery) + "Nothing to recover: no DATA\\SWAPWELL.BAK.\n"},
      {{"SWAPWELL.CFG", "-x"},
       "SWAPWELL.CFG",
       kExitFatalStop,
       kBanner + "Can't find SWAPWELL.CFG -x on disk - FATAL!\n"},
      {{"./--check"}, "--check", kExitComplete, kBanner + kTotals, true},
      {{"--status-file=status.prom", "--check", "SWAPWELL.CFG"},
       "SWAPWELL.CFG",
       kExitComplete,
       banner(StatusLine::kCheck) + kTotals},
      {{"--status-file", "SWAPWELL.CFG"},
       "SWAPWELL.CFG",
       kExitBadCommandLine,
       "",
       false,
       "swapwell-purge: option '--status-file' requires an argument\n" + kTry},
      {{"SWAPWELL.CFG", "--status-file=status.prom"},
       "SWAPWELL.CFG",
       kExitFatalStop,
       kBanner + "Can't find SWAPWELL.CFG --status-file=status.prom on disk - FATAL!\n"},
  };
  for (const Case& c : cases) {
    std::string tail;
    for (const std::string& word : c.arguments) tail += "'" + word + "' ";
    SCOPED_TRACE("arguments: " + tail + "beside a configuration named " + c.config);
    TempDir dir;
    LayPurge(dir, MasterOf(kMaster));
    std::filesystem::rename(dir.File("SWAPWELL.CFG"), dir.File(c.config));

    ProgramRun run = RunPurgeToday(c.arguments, dir.path);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    if (!c.refusal.empty()) {
      EXPECT_EQ(run.output, "");
      EXPECT_EQ(run.errorOutput, c.refusal);
      EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), MasterOf(kMaster));
      continue;
    }
    if (c.output == kUsageStart) {
      EXPECT_TRUE(run.output.starts_with(kUsageStart)) << run.output;
      EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.output, c.output);
    }
    EXPECT_EQ(run.errorOutput, c.exitStatus == kExitComplete ? "" : RowsFrom(c.output, 12));
    EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), c.purged ? kRetained : MasterOf(kMaster));
  }
}

// A message longer than the screen scrolls the banner off its top; the log
// keeps every row, in order.
TEST(RunTest, TheLogKeepsRowsThatScrollOffTheScreen) {
  std::string directory;
  for (int i = 0; i < 1020; ++i) directory += "X\\";  // 2,040 characters, no such directory
  TempDir dir;
  WriteConfig(dir.path, directory);
  ProgramRun run = RunPurgeToday(dir.path);
  EXPECT_EQ(run.exitStatus, kExitFatalStop);
  std::string message = "Can't find " + directory + "SWAPWELL.DAT - FATAL!";
  std::string rows;
  for (size_t at = 0; at < message.size(); at += 80) rows += message.substr(at, 80) + "\n";
  EXPECT_EQ(run.output, kBanner + rows);
  EXPECT_EQ(run.errorOutput, message + "\n");  // whole, as written
}

// With the clock set to each day, the records that stay.
TEST(RunTest, TwoDigitYearsAreReadAroundTodaysYear) {
  const std::vector<Row> master = {
      {"10001", "01-15-00"}, {"10002", "12-31-98"}, {"10003", "12-31-99"},
      {"10004", "12-31-01"}, {"10005", "06-01-49"}, {"10006", "06-01-48"},
  };
  struct Case {
    std::string today;
    std::vector<int> retained;  // indexes into master
  } cases[] = {
      {"1999-06-01", {0, 2, 3, 5}},  // 2000, 1999-12-31, 2001, 2048; 49 is 1949
      {"2001-06-01", {3, 4, 5}},     // 1999 is past; 49 and 48 are 2049, 2048
      {"2026-12-22", {4, 5}},
      {"2049-06-01", {1, 4}},  // 98 is now 2098; 2049-06-01 is today
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.today);
    TempDir dir;
    LayPurge(dir, MasterOf(master));
    ProgramRun run = RunPurge({"SWAPWELL.CFG"}, dir.path, FixedClock(c.today));
    EXPECT_EQ(run.exitStatus, kExitComplete);
    std::vector<Row> kept;
    for (int i : c.retained) kept.push_back(master[i]);
    EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), MasterOf(kept));
    EXPECT_EQ(RowsFrom(run.output, 12), TotalsRows(master.size(), master.size() - kept.size()));
  }
}

TEST(RunTest, CountsBeyondSixteenBits) {
  std::vector<Row> rows(70000, Row{"12345", "01-01-60"});
  for (size_t i = 0; i < rows.size(); i += 2) rows[i].code = "00000";
  TempDir dir;
  LayPurge(dir, MasterOf(rows));
  ProgramRun run = RunPurgeToday(dir.path);
  EXPECT_EQ(run.exitStatus, kExitComplete);
  EXPECT_EQ(RowsFrom(run.output, 12), TotalsRows(70000, 35000));
  EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")).size(), 35000 * kRecordLength);
}

// What --check and --recover make of the states a stopped run leaves (the
// proof tests reach them by breaking real runs; here they are laid out).
// The old master and the new master it purges to:
const std::vector<Row> kOld = {
    {"11111", "01-01-60"}, {"00000", "01-01-60"}, {"22222", "12-21-26"}, {"33333", "01-01-70"}};
const std::string kOldMaster = MasterOf(kOld);
const std::string kNewMaster = MasterOf({kOld[0], kOld[3]});
const Row kWrittenSince = {"44444", "01-01-61", "written by the application since"};

struct LaidFiles {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // under DATA/
};

void Lay(const TempDir& dir, const LaidFiles& state) {
  std::filesystem::create_directory(dir.File("DATA"));
  WriteConfig(dir.path, "DATA\\");
  for (const auto& [name, bytes] : state.files) WriteBytes(dir.File("DATA/" + name), bytes);
}

// {RECOVER}: the recovery's command, as advised in the test's directory.
const std::string kCanRestore = "Run {RECOVER} to restore DATA\\SWAPWELL.BAK.\n";
const std::string kLacking =
    "DATA\\SWAPWELL.DAT holds records that DATA\\SWAPWELL.BAK lacks, from record 2.\n";
const std::string kCheckBanner = [] {
  ConsoleScreen screen = ScreenBeforeTheMessages();
  ShowStatusLine(screen, StatusLine::kCheck);
  return screen.PlainRows();
}();
const std::string kRecoveryBanner = [] {
  ConsoleScreen screen = ScreenBeforeTheMessages();
  ShowStatusLine(screen, StatusLine::kRecovery);
  return screen.PlainRows();
}();

// A master with a second name (a link an application writes through) is
// refused by the purge and the check alike, before anything changes: the
// purge replaces one name, and every write through another would be lost.
TEST(RunTest, AMasterWithAnotherNameIsRefused) {
  TempDir dir;
  LayPurge(dir, MasterOf({{"12345", "01-01-60"}}));
  std::error_code error;
  std::filesystem::create_hard_link(dir.File("DATA/SWAPWELL.DAT"), dir.File("APP.DAT"), error);
  if (error) GTEST_SKIP() << "no second name on this file system: " << error.message();
  auto before = StateOf(dir.File("DATA"));
  const std::string stop =
      "DATA\\SWAPWELL.DAT has 2 names on this host; remove the others before the purge.\n"
      "See docs - FATAL!\n";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"SWAPWELL.CFG"}, {"--check", "SWAPWELL.CFG"}}) {
    SCOPED_TRACE(arguments.front());
    ProgramRun run = RunPurgeToday(arguments, dir.path);
    EXPECT_EQ(run.exitStatus, kExitFatalStop) << run.output;
    EXPECT_EQ(RowsFrom(run.output, 12), stop);
    EXPECT_EQ(StateOf(dir.File("DATA")), before);
  }
}

// Each state, first checked (what a purge would do; no file, byte or time
// changed), then recovered (only what loses nothing), then purged.
TEST(RunTest, ACheckAndARecoveryOfEachStateAStoppedRunLeaves) {
  const std::string kFound = "Found DATA\\SWAPWELL.BAK left by an unfinished purge.\n";
  const std::string kFatal = "See docs - FATAL!\n";
  const std::string kTotals = TotalsRows(4, 2);
  const std::string kRestored =
      "Restored DATA\\SWAPWELL.DAT from DATA\\SWAPWELL.BAK.\nRun the purge again.\n";
  const std::string kPartRecord =
      "Length of DATA\\SWAPWELL.BAK is not a whole number of records.\n";
  const std::string kCannot = "--recover cannot restore DATA\\SWAPWELL.BAK:\n";
  const std::string kNothing = "Nothing to recover: no DATA\\SWAPWELL.BAK.\n";
  const std::string kNoMaster = "Can't find DATA\\SWAPWELL.DAT - FATAL!\n";
  const std::string kCanFinish = "Run {RECOVER} to finish the purge.\n";
  const std::string kFinished =
      "Deleted DATA\\SWAPWELL.BAK, the old master; the new master is complete.\n";
  struct Case {
    LaidFiles state;
    std::string check;      // from row 12; exit 0 when it shows the totals, else 1
    std::string recover;    // exit 0 when it restored or found nothing, else 1
    bool restored;          // else the recovery touched nothing
    bool finished = false;  // the complete new master kept, the old master deleted
  } cases[] = {
      {{"no backup", {{"SWAPWELL.DAT", kOldMaster}}}, kTotals, kNothing, false},
      {{"no master beside the backup", {{"SWAPWELL.BAK", kOldMaster}}},
       kNoMaster + kFound + kCanRestore,
       kRestored,
       true},
      {{"an empty master", {{"SWAPWELL.DAT", ""}, {"SWAPWELL.BAK", kOldMaster}}},
       kFound + kCanRestore + kFatal,
       kRestored,
       true},
      {{"the first records", {{"SWAPWELL.DAT", MasterOf({kOld[0]})}, {"SWAPWELL.BAK", kOldMaster}}},
       kFound + kCanRestore + kFatal,
       kRestored,
       true},
      // The complete new master in place (after the names' exchange, or
      // once the pass is done where the master was renamed aside), alone
      // or with what the application added since: the old master goes.
      {{"the new master complete", {{"SWAPWELL.DAT", kNewMaster}, {"SWAPWELL.BAK", kOldMaster}}},
       kFound + kCanFinish + kFatal,
       kFinished,
       true,
       true},
      {{"the new master complete and a record written since",
        {{"SWAPWELL.DAT", kNewMaster + MasterOf({kWrittenSince})}, {"SWAPWELL.BAK", kOldMaster}}},
       kFound + kCanFinish + kFatal,
       kFinished,
       true,
       true},
      // What a power cut can leave of a new master whose length reached the
      // disk before its first block did.
      {{"the new master complete but its first sector of zeros",
        {{"SWAPWELL.DAT", std::string(512, '\0') + kNewMaster.substr(512)},
         {"SWAPWELL.BAK", kOldMaster}}},
       kFound + kCanRestore + kFatal,
       kRestored,
       true},
      {{"a master of zeros only",
        {{"SWAPWELL.DAT", std::string(568, '\0')}, {"SWAPWELL.BAK", kOldMaster}}},
       kFound + kCanRestore + kFatal,
       kRestored,
       true},
      {{"a record written since",
        {{"SWAPWELL.DAT", MasterOf({kOld[0], kWrittenSince})}, {"SWAPWELL.BAK", kOldMaster}}},
       kFound + kCannot + kLacking + kFatal,
       kLacking + kFatal,
       false},
      {{"a backup ending in a part-record",
        {{"SWAPWELL.DAT", ""}, {"SWAPWELL.BAK", kOldMaster + "part"}}},
       kFound + kCannot + kPartRecord + kFatal,
       kPartRecord + kFatal,
       false},
      // A stop's put back cut off between its exchange and its delete: the
      // backup's name holds the new master's first records, the last cut
      // short, each in the old master.
      {{"the old master back beside the first records",
        {{"SWAPWELL.DAT", kOldMaster},
         {"SWAPWELL.BAK", kNewMaster.substr(0, kRecordLength + 100)}}},
       kFound + kCanRestore + kFatal,
       "Deleted DATA\\SWAPWELL.BAK, the new master of an unfinished purge.\n"
       "The master is as it was before the purge.\nRun the purge again.\n",
       true},
      {{"the old master back beside a record it lacks",
        {{"SWAPWELL.DAT", kOldMaster}, {"SWAPWELL.BAK", MasterOf({kWrittenSince})}}},
       kFound + kCannot +
           "DATA\\SWAPWELL.DAT holds records that DATA\\SWAPWELL.BAK lacks, from "
           "record 1.\n" +
           kFatal,
       "DATA\\SWAPWELL.DAT holds records that DATA\\SWAPWELL.BAK lacks, from record 1.\n" + kFatal,
       false},
  };
  for (const Case& expected : cases) {
    SCOPED_TRACE(expected.state.name);
    TempDir dir;
    Lay(dir, expected.state);
    auto before = StateOf(dir.File("DATA"));
    ProgramRun check = RunPurgeToday({"--check", "SWAPWELL.CFG"}, dir.path);
    // 0: a purge would complete; 3: recover, then purge; else the purge's own.
    int checkStatus = expected.check == kTotals ? kExitComplete
                      : expected.check.find(kCanRestore) != std::string::npos ||
                              expected.check.find(kCanFinish) != std::string::npos
                          ? kExitRecoverableBackup
                          : kExitFatalStop;
    EXPECT_EQ(check.exitStatus, checkStatus);
    std::string report = expected.check;
    if (size_t at = report.find("{RECOVER}"); at != std::string::npos)
      report.replace(at, 9, AdvisedIn(dir.path, "--recover"));
    EXPECT_EQ(check.output, kCheckBanner + RowsOfLines(report));
    EXPECT_EQ(check.errorOutput, check.exitStatus == kExitComplete ? "" : report);
    EXPECT_EQ(StateOf(dir.File("DATA")), before);

    ProgramRun recover = RunPurgeToday({"--recover", "SWAPWELL.CFG"}, dir.path);
    bool refused = expected.recover.ends_with(kFatal);
    EXPECT_EQ(recover.exitStatus, refused ? kExitFatalStop : kExitComplete);
    EXPECT_EQ(recover.output, kRecoveryBanner + expected.recover);
    EXPECT_EQ(recover.errorOutput, refused ? expected.recover : "");
    if (!expected.restored) {
      EXPECT_EQ(StateOf(dir.File("DATA")), before);
    }
    if (refused) continue;
    EXPECT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
    if (expected.finished) {
      EXPECT_EQ(DigestOf(dir.File("DATA/SWAPWELL.DAT")), before.at("SWAPWELL.DAT").digest)
          << "the new master, as it was";
      continue;
    }
    EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), kOldMaster);
    // The purge then does what the check of the old master says, and leaves
    // what an uninterrupted purge leaves.
    ProgramRun purge = RunPurgeToday(dir.path);
    EXPECT_EQ(RowsFrom(purge.output, 12), kTotals);
    EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), kNewMaster);
  }
}

// The last line of every run's log, for monitors: how the run ended, in
// one of three forms, the wall time shown here as S; then the data
// directory's absolute path, once the configuration named it, and when the
// run ended, with its offset from UTC. A stopped run's line is on standard
// error too; a completed run's only in the log.
TEST(RunTest, TheLastLineSaysHowTheRunEnded) {
  const std::string kPurge = "swapwell-purge: purge of SWAPWELL.CFG ";
#ifdef _WIN32
  const std::string kNowhere = "C:\\NOWHERE";
#else
  const std::string kNowhere = "/NOWHERE";
#endif
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    LaidFiles state;
    std::string config;  // SWAPWELL.CFG's sixth item, or "" for five items
    std::string lastLine;
    std::string data;  // the data directory it names: DATA in the test's directory, or this
  } cases[] = {
      {"a complete purge",
       {"SWAPWELL.CFG"},
       {"", {{"SWAPWELL.DAT", MasterOf(kMaster)}}},
       "DATA\\",
       kPurge + "completed in S s: 5 processed, 3 deleted, 2 retained",
       "DATA"},
      {"a complete check",
       {"--check", "SWAPWELL.CFG"},
       {"", {{"SWAPWELL.DAT", MasterOf(kMaster)}}},
       "DATA\\",
       "swapwell-purge: check of SWAPWELL.CFG completed in S s: 5 processed, 3 deleted, 2 "
       "retained",
       "DATA"},
      {"a complete recovery",
       {"--recover", "SWAPWELL.CFG"},
       {"", {{"SWAPWELL.DAT", ""}, {"SWAPWELL.BAK", MasterOf(kMaster)}}},
       "DATA\\",
       "swapwell-purge: recovery of SWAPWELL.CFG completed in S s",
       "DATA"},
      {"a tested stop",
       {"SWAPWELL.CFG"},
       {"", {{"SWAPWELL.DAT", ""}, {"SWAPWELL.BAK", MasterOf(kMaster)}}},
       "DATA\\",
       kPurge + "stopped (exit status 1): Found DATA\\SWAPWELL.BAK left by an unfinished purge.",
       "DATA"},
      {"a failed file operation, before the data directory is known",
       {"SWAPWELL.CFG"},
       {"", {}},
       "",
       kPurge + "stopped (exit status 2): Error reading item 6 of SWAPWELL.CFG: end of file",
       ""},
      {"no name at all",
       {},
       {"", {}},
       "",
       "swapwell-purge: purge stopped (exit status 1): Run-time parameter '.cfg' name missing.  "
       "See docs.",
       ""},
      {"a check's stop",
       {"--check", "SWAPWELL.CFG"},
       {"", {}},
       "C:\\NOWHERE\\",
       "swapwell-purge: check of SWAPWELL.CFG stopped (exit status 1): "
       "Can't find C:\\NOWHERE\\SWAPWELL.DAT - FATAL!",
       kNowhere},
      {"a recovery's stop",
       {"--recover", "SWAPWELL.CFG"},
       {"", {{"SWAPWELL.DAT", MasterOf({kWrittenSince})}, {"SWAPWELL.BAK", MasterOf(kMaster)}}},
       "DATA\\",
       "swapwell-purge: recovery of SWAPWELL.CFG stopped (exit status 1): DATA\\SWAPWELL.DAT "
       "holds records that DATA\\SWAPWELL.BAK lacks, from record 1.",
       "DATA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir.File("DATA"));
    WriteBytes(dir.File("SWAPWELL.CFG"), kFiveItems + (c.config.empty() ? "" : c.config + "\r\n"));
    for (const auto& [name, bytes] : c.state.files) WriteBytes(dir.File("DATA/" + name), bytes);
    ProgramRun run = RunPurgeToday(c.arguments, dir.path);
    std::string shown =
        std::regex_replace(run.lastLine, std::regex(" in [0-9]+\\.[0-9][0-9] s"), " in S s");
    EXPECT_EQ(shown, c.lastLine);
    std::string data = c.data == "DATA" ? HostPathIn(dir.path, "DATA") : c.data;
    std::string ended = (data.empty() ? "" : "; data " + data) + "; ended 2026-12-22T10:00:00";
    EXPECT_EQ(run.lastLineEnd.substr(0, ended.size()), ended);
    EXPECT_TRUE(std::regex_match(run.lastLineEnd.substr(ended.size()),
                                 std::regex("[+-][0-9][0-9]:[0-9][0-9]")))
        << run.lastLineEnd;
    bool stopped = run.exitStatus != kExitComplete;
    EXPECT_EQ(run.errorLastLine, stopped ? run.lastLine : "");
    EXPECT_EQ(run.errorLastLineEnd, stopped ? run.lastLineEnd : "");
    EXPECT_EQ(run.output.find("swapwell-purge: "), std::string::npos) << "one last line only";
  }
}

}  // namespace
