#include "master/rotation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "host/host_error.h"
#include "master/data_file_stops.h"
#include "master/purge_check.h"
#include "master/purge_pass.h"
#include "testing/disk_faults.h"
#include "testing/purge_fixture.h"
#include "testing/purge_phases.h"
#include "testing/stop_catcher.h"

namespace {

// What a file held by the run holds, read through its handle: opening it by
// name would break the hold (and wait for it).
std::string HeldBytes(HostFile file) {
  std::string bytes(1 << 16, '\0');
  std::string reason;
  int64_t got = ReadAt(file, bytes.data(), static_cast<int64_t>(bytes.size()), 0, &reason);
  EXPECT_GE(got, 0) << reason;
  bytes.resize(got < 0 ? 0 : got);
  return bytes;
}

// A file's size by its name alone (-1: no such file): a stopped run still
// holds its files (a stop closes nothing), and opening one would wait.
int64_t SizeOf(const std::string& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  return error ? int64_t{-1} : static_cast<int64_t>(size);
}

int64_t EntriesIn(const std::string& dir) {
  return std::distance(std::filesystem::directory_iterator(dir),
                       std::filesystem::directory_iterator());
}

// The old order of steps, as on a host without a file with no name.
const DiskCall kNoNamelessFile = DiskCall::kCreateNameless;

// The phases run in this process, and the disk is looked at between them:
// beside the master, the master's name holds the old master, untouched,
// until the new master is put in place; renamed aside, the backup holds it
// from the start.
TEST(RotationTest, TheMasterAndBackupNamesHoldWhatEachMomentPromises) {
  const std::string oldMaster =
      MasterOf({{"11111", "01-01-60"}, {"00000", "01-01-60"}, {"22222", "01-01-70"}});
  const std::string newMaster = MasterOf({{"11111", "01-01-60"}, {"22222", "01-01-70"}});
  const auto kOld = static_cast<int64_t>(oldMaster.size());
  const auto kNew = static_cast<int64_t>(newMaster.size());
  TempDir probe;
  for (bool beside : {true, false}) {
    if (beside && !MakesNamelessFiles(probe)) continue;
    SCOPED_TRACE(beside ? "beside the master" : "the master renamed aside");
    InProcessPurge purge(oldMaster);
    const TempDir& dir = purge.dir;
    const std::string &master = purge.master, &backup = purge.backup;
    PurgeRun& run = purge.caught.run;
    Rotation& rotation = purge.rotation;
    CaughtStop stop = StopOf([&] {
      {
        std::unique_ptr<DiskFault> aside;
        if (!beside) aside = std::make_unique<DiskFault>(kNoNamelessFile, 1, Refusal::kNotOffered);
        RotateMaster(run, rotation, HostDirectory{}, Hold::kLeased, kTestsToday);
      }
      EXPECT_EQ(run.moment, beside ? Moment::kUntouched : Moment::kOldMasterAside);
      EXPECT_EQ(SizeOf(master), beside ? kOld : 0);
      EXPECT_EQ(SizeOf(backup), beside ? -1 : kOld);
      PurgeTotals totals =
          RunPurgePass(run, rotation.input, &rotation.output, &rotation.held, kTestsToday);
      EXPECT_EQ(totals.retained, 2);
      EXPECT_EQ(HeldBytes(rotation.held.oldMaster), oldMaster) << "the pass never writes it";
      EXPECT_EQ(SizeOf(beside ? master : backup), kOld);
      PutNewMasterInPlace(run, rotation, kTestsToday, &totals);
      EXPECT_EQ(run.moment, beside ? Moment::kNewMasterInPlace : Moment::kOldMasterAside);
      EXPECT_EQ(SizeOf(master), kNew);
      EXPECT_EQ(SizeOf(backup), kOld);
      RemoveBackup(run, rotation);
    });
    EXPECT_FALSE(stop.stopped) << testing::PrintToString(stop);
    EXPECT_EQ(run.moment, Moment::kBackupDeleted);
    EXPECT_EQ(ReadBytes(master), newMaster);
    EXPECT_FALSE(PathExists(backup));
    EXPECT_EQ(EntriesIn(dir.path), 1);
  }
}

TEST(RotationTest, EachFileKeepsTheNameItWasFoundUnder) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("data"));
  WriteBytes(dir.File("data/swapwell.dat"), MasterOf({{"11111", "01-01-60"}}));
  CaughtRun caught;
  std::string written = dir.path + "\\DATA\\";
  HostDirectory data;
  std::string reason;
  ASSERT_EQ(LockDirectory(dir.File("data"), &data, &reason), DirectoryLock::kLocked) << reason;
  caught.run.masterPath = written + "SWAPWELL.DAT";
  caught.run.backupPath = written + "SWAPWELL.BAK";
  Rotation rotation;
  CaughtStop stop = StopOf([&] {
    RotateMaster(caught.run, rotation, data, Hold::kLeased, kTestsToday);
    EXPECT_EQ(rotation.output.writtenPath, written + "SWAPWELL.DAT");
    PurgeTotals totals =
        RunPurgePass(caught.run, rotation.input, &rotation.output, &rotation.held, kTestsToday);
    PutNewMasterInPlace(caught.run, rotation, kTestsToday, &totals);
    EXPECT_TRUE(PathExists(dir.File("data/SWAPWELL.BAK")));
    RemoveBackup(caught.run, rotation);
  });
  EXPECT_FALSE(stop.stopped) << testing::PrintToString(stop);
  EXPECT_EQ(ReadBytes(dir.File("data/swapwell.dat")), MasterOf({{"11111", "01-01-60"}}));
  EXPECT_EQ(EntriesIn(dir.File("data")), 1);
}

// Every stop FindMaster makes, before anything changes, as the purge and
// the check give it: its lines, with the next step for a purge that leaves
// a backup and the advice for a check.
TEST(RotationTest, FindMasterStopsTouchingNothing) {
  std::string records = MasterOf({{"11111", "01-01-60"}});
  struct Case {
    const char* what;
    RunMode mode;        // the purge's, or the check's
    const char* master;  // the master's bytes; nullptr: none, "/": a directory
    const char* backup;  // the backup's bytes; nullptr: none
    StopLines lines;     // {M} and {B} for the files' names, {C} for the configuration's
    int exitStatus = kExitFatalStop;
  } cases[] = {
      {"no master", RunMode::kPurge, nullptr, nullptr, {"Can't find {M} - FATAL!"}},
      {"no master, a backup",
       RunMode::kPurge,
       nullptr,
       "",
       {"Can't find {M} - FATAL!", "Found {B} left by an unfinished purge.",
        "swapwell-purge --check {C} says what to do."}},
      {"no master, a backup, the check",
       RunMode::kCheck,
       nullptr,
       "",
       {"Can't find {M} - FATAL!", "Found {B} left by an unfinished purge.",
        "Run swapwell-purge --recover {C} to restore {B}."},
       kExitRecoverableBackup},
      {"a directory", RunMode::kPurge, "/", nullptr, {"{M} is not a plain file.", kSeeDocsFatal}},
      {"a backup",
       RunMode::kPurge,
       "",
       "",
       {"Found {B} left by an unfinished purge.", "swapwell-purge --check {C} says what to do.",
        kSeeDocsFatal}},
      // The master the whole of what a purge keeps of the backup: the
      // complete new master in place.
      {"a backup, the check",
       RunMode::kCheck,
       "",
       "",
       {"Found {B} left by an unfinished purge.",
        "Run swapwell-purge --recover {C} to finish the purge.", kSeeDocsFatal},
       kExitRecoverableBackup},
      {"a backup the master has more than, the check",
       RunMode::kCheck,
       "more",
       "other",
       {"Found {B} left by an unfinished purge.", "--recover cannot restore {B}:",
        "{M} holds records that {B} lacks, from record 1.", kSeeDocsFatal}},
      // The old master in place, a new master beside it.
      {"a backup whose every record the master holds, the check",
       RunMode::kCheck,
       "more",
       "",
       {"Found {B} left by an unfinished purge.",
        "Run swapwell-purge --recover {C} to restore {B}.", kSeeDocsFatal},
       kExitRecoverableBackup},
      {"a part-record",
       RunMode::kPurge,
       "part",
       nullptr,
       {"Length of {M} is not a whole number of records.", kSeeDocsFatal}},
      // Another name of the master would keep the old master, and a write
      // through it would be lost.
      {"a second name",
       RunMode::kPurge,
       "linked",
       nullptr,
       {"{M} has 2 names on this host; remove the others before the purge.", kSeeDocsFatal}},
      {"a second name, the check",
       RunMode::kCheck,
       "linked",
       nullptr,
       {"{M} has 2 names on this host; remove the others before the purge.", kSeeDocsFatal}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string master = dir.File("SWAPWELL.DAT"), backup = dir.File("SWAPWELL.BAK");
    auto bytesOf = [&](const std::string& text) {
      if (text == "more") return records + MasterOf({{"22222", "01-01-70"}});
      if (text == "part") return records + "12";
      if (text == "other") return MasterOf({{"33333", "01-01-70"}});
      return records;
    };
    if (c.master != nullptr && std::string(c.master) == "/")
      std::filesystem::create_directory(master);
    else if (c.master != nullptr)
      WriteBytes(master, bytesOf(c.master));
    if (c.master != nullptr && std::string(c.master) == "linked")
      std::filesystem::create_hard_link(master, dir.File("OTHER.DAT"));
    if (c.backup != nullptr) WriteBytes(backup, bytesOf(c.backup));
    FileDigest masterBefore = DigestOf(master), backupBefore = DigestOf(backup);
    CaughtRun caught;
    caught.run.mode = c.mode;
    caught.run.masterPath = master;
    caught.run.backupPath = backup;
    Rotation rotation;
    CaughtStop stop = StopOf([&] {
      if (c.mode == RunMode::kCheck)
        CheckPurge(caught.run, HostDirectory{}, kTestsToday);
      else
        RotateMaster(caught.run, rotation, HostDirectory{}, Hold::kLeased, kTestsToday);
    });
    StopLines lines;
    for (std::string line : c.lines) {
      for (auto [name, path] :
           {std::pair{"{M}", master}, {"{B}", backup}, {"{C}", std::string(kCaughtConfig)}}) {
        for (size_t at; (at = line.find(name)) != std::string::npos;) line.replace(at, 3, path);
      }
      lines.push_back(line);
    }
    EXPECT_EQ(stop.exitStatus, c.exitStatus) << c.what;
    EXPECT_EQ(stop.lines, lines) << c.what;
    // A master the stopped run opened alone it still holds (a stop closes
    // nothing); opening it by name would wait for the hold to break.
    if (c.master == nullptr || std::string(c.master) == "/" || std::string(c.master).empty()) {
      EXPECT_EQ(DigestOf(master), masterBefore) << c.what;
    }
    EXPECT_EQ(DigestOf(backup), backupBefore) << c.what;
    EXPECT_EQ(caught.run.moment, Moment::kUntouched) << c.what;
  }
}

// A master another program has open is never held alone: tried again a
// moment later for a second or two, then the stop.
TEST(RotationTest, FindMasterStopsForAMasterOpenElsewhere) {
  TempDir dir;
  std::string master = dir.File("SWAPWELL.DAT");
  WriteBytes(master, MasterOf({{"11111", "01-01-60"}}));
  std::ifstream elsewhere(master);
  CaughtRun caught;
  caught.run.masterPath = master;
  caught.run.backupPath = dir.File("SWAPWELL.BAK");
  CaughtStop stop = StopOf([&] { FindMaster(caught.run, HostDirectory{}, Hold::kLeased); });
  EXPECT_EQ(stop.exitStatus, kExitFatalStop);
  EXPECT_EQ(stop.lines, (StopLines{master + " is open in another program.", kSeeDocsFatal}));
}

// A rotation with a disk call failing: the stop's report, the files put
// back as they were before the run where the rotation can, or, where it
// cannot (a second call failing), where the old records are and the next
// step, with the files as the moment the run was left in. Each step of the
// rotation beside the master, and of the old order of steps (the nameless
// file refused, as on Windows). (Windows deletes before it renames: a
// failed delete changes nothing there either.)
TEST(RotationTest, AFailedDiskCallStopsTheRotationWithTheFilesAsItsMomentSays) {
  std::string oldMaster =
      MasterOf({{"11111", "01-01-60"}, {"00000", "01-01-60"}, {"22222", "01-01-70"}});
  std::string newMaster = MasterOf({{"11111", "01-01-60"}, {"22222", "01-01-70"}});
  const auto kOld = static_cast<int64_t>(oldMaster.size());
  const auto kNew = static_cast<int64_t>(newMaster.size());
  const std::string kNote = "NOTE", kNext = "NEXT", kDeleted = "DELETED", kBack = "BACK";
  const std::string kRenaming = "renaming";  // the master to the backup
  struct Fault {
    DiskCall call;
    int nth;
    Refusal refusal = Refusal::kFailed;
  };
  TempDir probe;
  bool nameless = MakesNamelessFiles(probe);
  // What the stop leaves: its notes after the report, the run's moment, and
  // the files' sizes (-1: no such file).
  struct Left {
    StopLines notes;
    Moment moment;
    int64_t masterSize, backupSize;
  };
  const Left kUndone = {{kBack}, Moment::kUntouched, kOld, -1};
  const Left kNothingChanged = {{}, Moment::kUntouched, kOld, -1};
  const Left kOldRecordsAside = {{kNote, kNext}, Moment::kOldMasterAside, 0, kOld};
  // The rotation beside the master, the master renamed aside, or both.
  enum class Flows { kBeside, kAside, kBoth };
  struct Case {
    Flows flows;
    std::string what;
    std::vector<Fault> faults;  // the first is the one reported
    std::string operation;      // of the error report
    Left left;
    bool onBackup = false;  // the report names the backup, not the master
  };
  using enum DiskCall;
  using enum Flows;
  const Case cases[] = {
      // Nothing named changes before the new master is named beside the
      // master, and a stop lets it go; after it, the names go back and the
      // new master under the backup's name goes. Where the master was
      // renamed aside, the stop puts it back.
      {kBeside,
       "the nameless new master's create",
       {{kCreateNameless, 1}},
       "creating",
       kNothingChanged},
      {kBoth, "the owner's copy", {{kCopyOwner, 1}}, "setting the owner and mode of", kUndone},
      {kBoth, "the first write", {{kWrite, 1}}, "writing", kUndone},
      {kBoth, "the new master's flush", {{kFlush, 1}}, "flushing", kUndone},
      {kBeside, "the new master's link", {{kLinkNameless, 1}}, kRenaming, kUndone},
      {kBeside, "the exchange", {{kPutInPlace, 1}}, kRenaming, kUndone},
      // The new master's delete failing too: it stays under the backup's
      // name beside the old master in place.
      {kBeside,
       "the exchange, then the new master's delete",
       {{kPutInPlace, 1}, {kRemove, 1}},
       kRenaming,
       {{kBack, kNext}, Moment::kNewMasterNamed, kOld, kNew}},
      {kBoth,
       "the directory's flush after the exchange or the create",
       {{kFlushDirectory, 1}},
       "flushing the directory of",
       kUndone},
      {kBoth, "the backup's delete", {{kRemove, 1}}, "deleting", kUndone, true},
      // The exchange back failing: the complete new master in place, the
      // old master under the backup's name.
      {kBeside,
       "the directory's flush, then the exchange back",
       {{kFlushDirectory, 1}, {kPutInPlace, 2}},
       "flushing the directory of",
       {{kNote, kNext}, Moment::kNewMasterInPlace, kNew, kOld}},
      {kBoth,
       "the directory's flush after the delete",
       {{kFlushDirectory, 2}},
       "flushing the directory of",
       {{kDeleted}, Moment::kBackupDeleted, kNew, -1}},
      {kAside, "the rename", {{kRename, 1}}, kRenaming, kNothingChanged},
      {kAside,
       "the create",
       {{kCreate, 1}},
       "creating",
       {{kNote, kNext}, Moment::kAfterRename, -1, kOld}},
      // The put back's exchange refused (a file system without it), or the
      // partial master's delete failing (the names go back as they were):
      // the files as they are.
      {kAside,
       "the first write, the exchange refused",
       {{kWrite, 1}, {kPutInPlace, 1, Refusal::kNotOffered}},
       "writing",
       kOldRecordsAside},
      {kAside,
       "the first write, then the partial master's delete",
       {{kWrite, 1}, {kRemove, 1}},
       "writing",
       kOldRecordsAside},
  };
  std::vector<std::pair<bool, const Case*>> runs;  // beside, the case
  for (const Case& c : cases) {
    if (c.flows != kAside && nameless) runs.emplace_back(true, &c);
    if (c.flows != kBeside) runs.emplace_back(false, &c);
  }
  for (const auto& [beside, run] : runs) {
    const Case& c = *run;
    std::string what = (beside ? "beside the master: " : "renamed aside: ") + c.what;
    InProcessPurge purge(oldMaster);
    const TempDir& dir = purge.dir;
    const std::string &master = purge.master, &backup = purge.backup;
    CaughtRun& caught = purge.caught;
    Rotation& rotation = purge.rotation;
    CaughtStop stop;
    {
      std::vector<std::unique_ptr<DiskFault>> faults;
      if (!beside)
        faults.push_back(std::make_unique<DiskFault>(kNoNamelessFile, 1, Refusal::kNotOffered));
      for (const Fault& fault : c.faults)
        faults.push_back(std::make_unique<DiskFault>(fault.call, fault.nth, fault.refusal));
      stop = StopOf([&] { PurgeInProcess(caught.run, rotation); });
      while (!faults.empty()) faults.pop_back();  // the last made goes first
    }
    const std::string& operation = c.operation;
    StopLines lines = {HostError(operation, c.onBackup ? backup : master, kInjectedReason)};
    if (operation == kRenaming)
      lines = {HostError(operation, master + " to " + backup, kInjectedReason)};
    for (const std::string& note : c.left.notes) {
      if (note == kNote) lines.push_back(OldRecordsNote(backup));
      if (note == kNext)
        lines.push_back("swapwell-purge --check " + std::string(kCaughtConfig) +
                        " says what to do.");
      if (note == kDeleted) lines.push_back("The new master is complete; the backup is deleted.");
      if (note == kBack) lines.push_back("The master is as it was before the purge.");
    }
    EXPECT_EQ(stop.exitStatus, kExitFailure) << what;
    EXPECT_EQ(stop.lines, lines) << what;
    EXPECT_EQ(caught.run.moment, c.left.moment) << what;
    EXPECT_EQ(SizeOf(master), c.left.masterSize) << what;
    EXPECT_EQ(SizeOf(backup), c.left.backupSize) << what;
    EXPECT_EQ(EntriesIn(dir.path), (c.left.masterSize >= 0) + (c.left.backupSize >= 0))
        << what << ": no other file";
    // An old master in place is the run's own file, still held.
    if (rotation.held.oldMaster.handle != -1 && c.left.masterSize == kOld) {
      EXPECT_TRUE(NameHolds(HostDirectory{}, master, rotation.held.oldMaster)) << what;
    }
    CloseHeldFiles(rotation);
  }
}

// Where the host lacks a file with no name, the rotation keeps the old
// order of steps (rename, then create); where it lacks the exchange of two
// names, the new master built beside the master is renamed over it. Either
// way the purge completes, with no file left beside the master.
TEST(RotationTest, TheRotationKeepsTheOldStepsWhereTheHostLacksOne) {
  std::string oldMaster = MasterOf({{"11111", "01-01-60"}, {"00000", "01-01-60"}});
  for (DiskCall refused : {DiskCall::kCreateNameless, DiskCall::kPutInPlace}) {
    SCOPED_TRACE(std::string("refused: ") + DiskCallName(refused));
    InProcessPurge purge(oldMaster);
    DiskFault refusal(refused, 1, Refusal::kNotOffered);
    CaughtStop stop = StopOf([&] { PurgeInProcess(purge.caught.run, purge.rotation); });
    EXPECT_FALSE(stop.stopped) << testing::PrintToString(stop);
    EXPECT_EQ(ReadBytes(purge.master), MasterOf({{"11111", "01-01-60"}}));
    EXPECT_FALSE(PathExists(purge.backup));
    EXPECT_EQ(EntriesIn(purge.dir.path), 1);
  }
}

#ifndef _WIN32
// Another program whose open by name resolved to the old master just
// before the rotation's exchange: its open waits on the old master's lease,
// now under the backup's name (here an open that does not wait, which
// breaks the lease all the same). The first `races` of the rotation's
// exchanges are so raced; each exchange back that follows is not.
struct RacedExchanges {
  static inline DiskCalls host;
  static inline int races = 0, exchanges = 0;
  static inline bool lastRaced = false;
  static InPlace PutInPlace(const HostDirectory& directory, HostFile file, const std::string& from,
                            HostFile* replaced, const std::string& to, std::string* reason) {
    InPlace done = host.putInPlaceOf(directory, file, from, replaced, to, reason);
    ++exchanges;
    bool raced = !lastRaced && races > 0;
    lastRaced = raced;
    if (raced) {
      --races;
      int fd = open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      EXPECT_EQ(fd, -1) << "the old master is held under a lease";
      if (fd >= 0) close(fd);
    }
    return done;
  }
};

// An open that races the exchange is let through (the names back, the old
// master's lease given up) and the rotation catches up and tries again a
// moment later; an open that races every try gets the stop of a master
// open in another program, within the budget, with the master as it was.
TEST(RotationTest, AnOpenThatRacesTheExchangeIsLetThroughAndTheRotationTriedAgain) {
  TempDir probe;
  if (!MakesNamelessFiles(probe)) GTEST_SKIP() << "the host makes no file without a name";
  std::string oldMaster = MasterOf({{"11111", "01-01-60"}, {"00000", "01-01-60"}});
  struct Case {
    int races;
    bool stops;
    int exchanges;  // the rotation's and those back, at least
  } cases[] = {{1, false, 3}, {2, false, 5}, {1000, true, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.races) + " raced");
    TempDir dir;
    std::string master = dir.File("SWAPWELL.DAT"), backup = dir.File("SWAPWELL.BAK");
    WriteBytes(master, oldMaster);
    CaughtRun caught;
    caught.run.masterPath = master;
    caught.run.backupPath = backup;
    RacedExchanges::host = diskCalls;
    RacedExchanges::races = c.races;
    RacedExchanges::exchanges = 0;
    RacedExchanges::lastRaced = false;
    diskCalls.putInPlaceOf = RacedExchanges::PutInPlace;
    auto started = std::chrono::steady_clock::now();
    Rotation rotation;
    CaughtStop stop = StopOf([&] { PurgeInProcess(caught.run, rotation); });
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    diskCalls = RacedExchanges::host;
    EXPECT_GE(RacedExchanges::exchanges, c.exchanges);
    EXPECT_EQ(EntriesIn(dir.path), 1);
    if (c.stops) {
      EXPECT_EQ(stop.exitStatus, kExitFatalStop);
      EXPECT_EQ(stop.lines,
                (StopLines{master + " is open in another program.",
                           "The master is as it was before the purge.", kSeeDocsFatal}));
      EXPECT_EQ(caught.run.moment, Moment::kUntouched);
      EXPECT_EQ(std::filesystem::file_size(master), oldMaster.size());
      EXPECT_GT(seconds, 1.0) << "tried again for a second or two";
      CloseHeldFiles(rotation);
    } else {
      EXPECT_FALSE(stop.stopped) << testing::PrintToString(stop);
      EXPECT_EQ(ReadBytes(master), MasterOf({{"11111", "01-01-60"}}));
    }
  }
}
#endif

// A new master under the master's name longer than what the run wrote
// holds another program's bytes (where the host grants no lease, nothing
// else shows them): the stop leaves it, and the backup, as they are.
TEST(RotationTest, AStopKeepsANewMasterThatHoldsBytesNotTheRuns) {
  TempDir dir;
  std::string master = dir.File("SWAPWELL.DAT"), backup = dir.File("SWAPWELL.BAK");
  WriteBytes(master, MasterOf({{"11111", "01-01-60"}}));
  CaughtRun caught;
  caught.run.masterPath = master;
  caught.run.backupPath = backup;
  const std::string other = RecordBytes(RecordOf({"99999", "01-01-70", "another program's"}));
  Rotation rotation;
  CaughtStop stop = StopOf([&] {
    {
      DiskFault aside(kNoNamelessFile, 1, Refusal::kNotOffered);
      RotateMaster(caught.run, rotation, HostDirectory{}, Hold::kLeased, kTestsToday);
    }
    std::string reason;
    ASSERT_TRUE(
        WriteAt(rotation.output.file, other.data(), static_cast<int64_t>(other.size()), 0, &reason))
        << reason;
    PurgeTotals totals =
        RunPurgePass(caught.run, rotation.input, &rotation.output, &rotation.held, kTestsToday);
    PutNewMasterInPlace(caught.run, rotation, kTestsToday, &totals);
  });
  EXPECT_EQ(stop.exitStatus, kExitFailure);
  EXPECT_EQ(
      stop.lines,
      (StopLines{HostError("writing", master, kChangedElsewhere), OldRecordsNote(backup),
                 "swapwell-purge --check " + std::string(kCaughtConfig) + " says what to do."}));
  EXPECT_EQ(caught.run.moment, Moment::kOldMasterAside);
  EXPECT_EQ(std::filesystem::file_size(master), other.size());
  EXPECT_TRUE(PathExists(backup));
  CloseHeldFiles(rotation);
}

}  // namespace
