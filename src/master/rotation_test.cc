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
#include "master/purge_pass.h"
#include "testing/disk_faults.h"
#include "testing/purge_fixture.h"
#include "testing/stop_catcher.h"

namespace {

// What a file held by the run holds, read through its handle: opening it by
// name would break the hold (and wait for it).
std::string HeldBytes(const RecordFile& records) {
  std::string bytes(1 << 16, '\0');
  std::string reason;
  int64_t got = ReadAt(records.file, bytes.data(), static_cast<int64_t>(bytes.size()), 0, &reason);
  EXPECT_GE(got, 0) << reason;
  bytes.resize(got < 0 ? 0 : got);
  return bytes;
}

// Closes what a stopped rotation still holds: a stop closes nothing, and
// the host watches only so many leases at once.
void CloseHeldFiles(PurgeRun& run) {
  std::string reason;
  for (HostFile* file : {&run.held.oldMaster, &run.held.newMaster})
    if (file->handle != -1) CloseFile(file, &reason);
}

// The phases run in this process, and the disk is looked at between them.
TEST(RotationTest, TheMasterAndBackupNamesHoldWhatEachMomentPromises) {
  TempDir dir;
  std::string oldMaster =
      MasterOf({{"11111", "01-01-60"}, {"00000", "01-01-60"}, {"22222", "01-01-70"}});
  std::string master = dir.File("SWAPWELL.DAT"), backup = dir.File("SWAPWELL.BAK");
  WriteBytes(master, oldMaster);
  ConsoleScreen screen(OutputKind::kNoTerminal);
  PurgeRun run(screen);
  run.masterPath = master;
  run.backupPath = backup;

  MasterFiles files = RotateMaster(run, HostDirectory{}, Hold::kLeased, FullDate{2026, 12, 22});
  EXPECT_EQ(std::filesystem::file_size(master), 0u) << "after the create: an empty master";
  EXPECT_EQ(std::filesystem::file_size(backup), oldMaster.size());
  EXPECT_EQ(HeldBytes(files.input), oldMaster) << "the old master under the backup name";

  PurgeTotals totals = RunPurgePass(run, files.input, &files.output, FullDate{2026, 12, 22});
  EXPECT_EQ(totals.retained, 2);
  EXPECT_EQ(HeldBytes(files.input), oldMaster) << "the pass never writes the backup";

  RemoveBackup(run, files);
  EXPECT_EQ(ReadBytes(master), MasterOf({{"11111", "01-01-60"}, {"22222", "01-01-70"}}));
  EXPECT_FALSE(PathExists(backup));
}

TEST(RotationTest, EachFileKeepsTheNameItWasFoundUnder) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("data"));
  WriteBytes(dir.File("data/swapwell.dat"), MasterOf({{"11111", "01-01-60"}}));
  ConsoleScreen screen(OutputKind::kNoTerminal);
  PurgeRun run(screen);
  std::string written = dir.path + "\\DATA\\";
  HostDirectory data;
  std::string reason;
  ASSERT_EQ(LockDirectory(dir.File("data"), &data, &reason), DirectoryLock::kLocked) << reason;
  run.masterPath = written + "SWAPWELL.DAT";
  run.backupPath = written + "SWAPWELL.BAK";
  MasterFiles files = RotateMaster(run, data, Hold::kLeased, FullDate{2026, 12, 22});
  EXPECT_TRUE(PathExists(dir.File("data/SWAPWELL.BAK")));
  EXPECT_EQ(files.output.writtenPath, written + "SWAPWELL.DAT");
  RunPurgePass(run, files.input, &files.output, FullDate{2026, 12, 22});
  RemoveBackup(run, files);
  EXPECT_EQ(ReadBytes(dir.File("data/swapwell.dat")), MasterOf({{"11111", "01-01-60"}}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("data")),
                          std::filesystem::directory_iterator()),
            1);
}

// Every stop FindMaster makes, before anything changes: its lines, with the
// next step for a purge that leaves a backup and the advice for a check.
TEST(RotationTest, FindMasterStopsTouchingNothing) {
  std::string records = MasterOf({{"11111", "01-01-60"}});
  struct Case {
    const char* what;
    std::string mode;    // "purge" or "check"
    const char* master;  // the master's bytes; nullptr: none, "/": a directory
    const char* backup;  // the backup's bytes; nullptr: none
    StopLines lines;     // {M} and {B} for the files' names, {C} for the configuration's
    int exitStatus = kExitFatalStop;
  } cases[] = {
      {"no master", "purge", nullptr, nullptr, {"Can't find {M} - FATAL!"}},
      {"no master, a backup",
       "purge",
       nullptr,
       "",
       {"Can't find {M} - FATAL!", "Found {B} left by an unfinished purge.",
        "swapwell-purge --check {C} says what to do."}},
      {"no master, a backup, the check",
       "check",
       nullptr,
       "",
       {"Can't find {M} - FATAL!", "Found {B} left by an unfinished purge.",
        "Run swapwell-purge --recover {C} to restore {B}."},
       kExitRecoverableBackup},
      {"a directory", "purge", "/", nullptr, {"{M} is not a plain file.", kSeeDocsFatal}},
      {"a backup",
       "purge",
       "",
       "",
       {"Found {B} left by an unfinished purge.", "swapwell-purge --check {C} says what to do.",
        kSeeDocsFatal}},
      {"a backup, the check",
       "check",
       "",
       "",
       {"Found {B} left by an unfinished purge.",
        "Run swapwell-purge --recover {C} to restore {B}.", kSeeDocsFatal},
       kExitRecoverableBackup},
      {"a backup the master has more than, the check",
       "check",
       "more",
       "other",
       {"Found {B} left by an unfinished purge.", "--recover cannot restore {B}:",
        "{M} holds records that {B} lacks, from record 1.", kSeeDocsFatal}},
      // The old master back, the new master's first records beside it.
      {"a backup whose every record the master holds, the check",
       "check",
       "more",
       "",
       {"Found {B} left by an unfinished purge.",
        "Run swapwell-purge --recover {C} to restore {B}.", kSeeDocsFatal},
       kExitRecoverableBackup},
      {"a part-record",
       "purge",
       "part",
       nullptr,
       {"Length of {M} is not a whole number of records.", kSeeDocsFatal}},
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
    if (c.backup != nullptr) WriteBytes(backup, bytesOf(c.backup));
    FileDigest masterBefore = DigestOf(master), backupBefore = DigestOf(backup);
    CaughtRun caught;
    caught.run.mode = c.mode;
    caught.run.masterPath = master;
    caught.run.backupPath = backup;
    CaughtStop stop =
        StopOf([&] { FindMaster(caught.run, HostDirectory{}, Hold::kLeased, c.mode == "check"); });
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
    if (c.master == nullptr || std::string(c.master) != "part") {
      EXPECT_EQ(DigestOf(master), masterBefore) << c.what;
    }
    EXPECT_EQ(DigestOf(backup), backupBefore) << c.what;
    EXPECT_EQ(caught.run.moment, Moment::kBeforeRename) << c.what;
  }
}

// A master another program has open is never held alone.
TEST(RotationTest, FindMasterStopsForAMasterOpenElsewhere) {
  TempDir dir;
  std::string master = dir.File("SWAPWELL.DAT");
  WriteBytes(master, MasterOf({{"11111", "01-01-60"}}));
  std::ifstream elsewhere(master);
  CaughtRun caught;
  caught.run.masterPath = master;
  caught.run.backupPath = dir.File("SWAPWELL.BAK");
  CaughtStop stop = StopOf([&] { FindMaster(caught.run, HostDirectory{}, Hold::kLeased, false); });
  EXPECT_EQ(stop.exitStatus, kExitFatalStop);
  EXPECT_EQ(stop.lines, (StopLines{master + " is open in another program.", kSeeDocsFatal}));
}

// Whether the host makes the new master with no name in `dir` (Linux, on
// a file system with O_TMPFILE), so that the rotation exchanges the names.
bool MakesNamelessFiles(const TempDir& dir) {
  HostFile file;
  std::string reason;
  if (CreateNamelessFile(HostDirectory{}, dir.File("SWAPWELL.DAT"), Hold::kLeased, &file,
                         &reason) != Nameless::kCreated)
    return false;
  CloseFile(&file, &reason);
  return true;
}

// A rotation with a disk call failing: the stop's report, and the old
// master put back under the master's name, or, where the put back cannot be
// done (its exchange or, on Linux, its delete failing too), where the old
// records are and the next step, with the files as the moment the run was
// left in. Each step of the rotation with a nameless new master, and of
// today's steps (the nameless file refused, as on Windows). (Windows
// deletes before it renames: a failed delete changes nothing there either.)
TEST(RotationTest, AFailedDiskCallStopsTheRotationWithTheFilesAsItsMomentSays) {
  std::string oldMaster =
      MasterOf({{"11111", "01-01-60"}, {"00000", "01-01-60"}, {"22222", "01-01-70"}});
  std::string newMaster = MasterOf({{"11111", "01-01-60"}, {"22222", "01-01-70"}});
  const int64_t kOld = static_cast<int64_t>(oldMaster.size());
  const int64_t kNew = static_cast<int64_t>(newMaster.size());
  const std::string kNote = "NOTE", kNext = "NEXT", kDeleted = "DELETED", kBack = "BACK";
  const std::string kRenaming = "renaming";  // the master to the backup
  struct Fault {
    DiskCall call;
    int nth;
    Refusal refusal = Refusal::kFailed;
  };
  const Fault kTodaysSteps = {DiskCall::kCreateNameless, 1, Refusal::kNotOffered};
  bool nameless;
  {
    TempDir probe;
    nameless = MakesNamelessFiles(probe);
  }
  // The put back's exchange follows the rotation's own where it made one.
  const int kPutBack = nameless ? 2 : 1;
  struct Case {
    bool namelessOnly;          // a step only the rotation with a nameless new master makes
    std::vector<Fault> faults;  // the first is the one reported
    std::string operation;      // of the error report
    bool onBackup;              // the report names the backup, not the master
    StopLines notes;
    Moment moment;
    int64_t masterSize, backupSize;  // -1: no such file
  } cases[] = {
      {false,
       {{DiskCall::kRename, 1}, kTodaysSteps},
       kRenaming,
       false,
       {},
       Moment::kBeforeRename,
       kOld,
       -1},
      {false,
       {{DiskCall::kCreate, 1}, kTodaysSteps},
       "creating",
       false,
       {kNote, kNext},
       Moment::kAfterRename,
       -1,
       kOld},
      {false,
       {{DiskCall::kCopyOwner, 1}, kTodaysSteps},
       "setting the owner and mode of",
       false,
       {kBack},
       Moment::kBeforeRename,
       kOld,
       -1},
      // The nameless new master's steps: nothing has changed before the
      // link; after it, the empty new master under the backup's name goes.
      {true,
       {{DiskCall::kCreateNameless, 1}},
       "creating",
       false,
       {},
       Moment::kBeforeRename,
       kOld,
       -1},
      {true,
       {{DiskCall::kCopyOwner, 1}},
       "setting the owner and mode of",
       false,
       {},
       Moment::kBeforeRename,
       kOld,
       -1},
      {true, {{DiskCall::kLinkNameless, 1}}, kRenaming, false, {}, Moment::kBeforeRename, kOld, -1},
      {true,
       {{DiskCall::kPutInPlace, 1}},
       kRenaming,
       false,
       {kBack},
       Moment::kBeforeRename,
       kOld,
       -1},
      // Its delete failing too: the old master under its name, the empty
      // new master under the backup's.
      {true,
       {{DiskCall::kPutInPlace, 1}, {DiskCall::kRemove, 1}},
       kRenaming,
       false,
       {kBack, kNext},
       Moment::kExchangedBack,
       kOld,
       0},
      {false, {{DiskCall::kWrite, 1}}, "writing", false, {kBack}, Moment::kBeforeRename, kOld, -1},
      {false, {{DiskCall::kFlush, 1}}, "flushing", false, {kBack}, Moment::kBeforeRename, kOld, -1},
      {false,
       {{DiskCall::kFlushDirectory, 1}},
       "flushing the directory of",
       false,
       {kBack},
       Moment::kBeforeRename,
       kOld,
       -1},
      {false, {{DiskCall::kRemove, 1}}, "deleting", true, {kBack}, Moment::kBeforeRename, kOld, -1},
      {false,
       {{DiskCall::kFlushDirectory, 2}},
       "flushing the directory of",
       false,
       {kDeleted},
       Moment::kBackupDeleted,
       kNew,
       -1},
      // The put back's exchange refused (a file system without it): the
      // files as they are.
      {false,
       {{DiskCall::kWrite, 1}, {DiskCall::kPutInPlace, kPutBack, Refusal::kNotOffered}},
       "writing",
       false,
       {kNote, kNext},
       Moment::kDuringPass,
       0,
       kOld},
      // The partial master's delete failed: the names go back as they were.
      {false,
       {{DiskCall::kWrite, 1}, {DiskCall::kRemove, 1}},
       "writing",
       false,
       {kNote, kNext},
       Moment::kDuringPass,
       0,
       kOld},
  };
  for (const auto& c : cases) {
    if (c.namelessOnly && !nameless) continue;
    std::string what;
    for (const Fault& fault : c.faults)
      what += " call " + std::to_string(static_cast<int>(fault.call)) + " #" +
              std::to_string(fault.nth);
    TempDir dir;
    std::string master = dir.File("SWAPWELL.DAT"), backup = dir.File("SWAPWELL.BAK");
    WriteBytes(master, oldMaster);
    CaughtRun caught;
    caught.run.masterPath = master;
    caught.run.backupPath = backup;
    CaughtStop stop;
    {
      std::vector<std::unique_ptr<DiskFault>> faults;
      for (const Fault& fault : c.faults)
        faults.push_back(std::make_unique<DiskFault>(fault.call, fault.nth, fault.refusal));
      stop = StopOf([&] {
        MasterFiles files =
            RotateMaster(caught.run, HostDirectory{}, Hold::kLeased, FullDate{2026, 12, 22});
        RunPurgePass(caught.run, files.input, &files.output, FullDate{2026, 12, 22});
        RemoveBackup(caught.run, files);
      });
      while (!faults.empty()) faults.pop_back();  // the last made goes first
    }
    const std::string& operation = c.operation;
    StopLines lines = {HostError(operation, c.onBackup ? backup : master, kInjectedReason)};
    if (operation == kRenaming)
      lines = {HostError(operation, master + " to " + backup, kInjectedReason)};
    for (const std::string& note : c.notes) {
      if (note == kNote) lines.push_back(OldRecordsNote(backup));
      if (note == kNext)
        lines.push_back("swapwell-purge --check " + std::string(kCaughtConfig) +
                        " says what to do.");
      if (note == kDeleted) lines.push_back("The new master is complete; the backup is deleted.");
      if (note == kBack) lines.push_back("The master is as it was before the purge.");
    }
    EXPECT_EQ(stop.exitStatus, kExitFailure) << what;
    EXPECT_EQ(stop.lines, lines) << what;
    EXPECT_EQ(caught.run.moment, c.moment) << what;
    // By their sizes, from the names alone: the stopped run still holds the
    // files (a stop closes nothing), and opening one would wait for it.
    auto sizeOf = [](const std::string& path) {
      std::error_code error;
      auto size = std::filesystem::file_size(path, error);
      return error ? int64_t{-1} : static_cast<int64_t>(size);
    };
    EXPECT_EQ(sizeOf(master), c.masterSize) << what;
    EXPECT_EQ(sizeOf(backup), c.backupSize) << what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              (c.masterSize >= 0) + (c.backupSize >= 0))
        << what << ": no other file";
    // An old master put back is the run's own file, still held.
    if (caught.run.held.oldMaster.handle != -1 && c.masterSize == kOld) {
      EXPECT_TRUE(NameHolds(HostDirectory{}, master, caught.run.held.oldMaster)) << what;
    }
    CloseHeldFiles(caught.run);
  }
}

// Where the host lacks a file with no name or the exchange of two names,
// the rotation keeps today's steps (rename, then create) and the purge
// completes, with no file left beside the two.
TEST(RotationTest, TheRotationKeepsTodaysStepsWhereTheHostLacksOne) {
  std::string oldMaster = MasterOf({{"11111", "01-01-60"}, {"00000", "01-01-60"}});
  for (DiskCall refused : {DiskCall::kCreateNameless, DiskCall::kPutInPlace}) {
    SCOPED_TRACE("refused: call " + std::to_string(static_cast<int>(refused)));
    TempDir dir;
    std::string master = dir.File("SWAPWELL.DAT"), backup = dir.File("SWAPWELL.BAK");
    WriteBytes(master, oldMaster);
    CaughtRun caught;
    caught.run.masterPath = master;
    caught.run.backupPath = backup;
    CaughtStop stop = StopOf([&] {
      MasterFiles files;
      {
        DiskFault refusal(refused, 1, Refusal::kNotOffered);
        files = RotateMaster(caught.run, HostDirectory{}, Hold::kLeased, FullDate{2026, 12, 22});
      }
      EXPECT_EQ(caught.run.moment, Moment::kDuringPass);
      EXPECT_EQ(std::filesystem::file_size(master), 0u);
      EXPECT_EQ(std::filesystem::file_size(backup), oldMaster.size());
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                              std::filesystem::directory_iterator()),
                2);
      RunPurgePass(caught.run, files.input, &files.output, FullDate{2026, 12, 22});
      RemoveBackup(caught.run, files);
    });
    EXPECT_FALSE(stop.stopped) << testing::PrintToString(stop);
    EXPECT_EQ(ReadBytes(master), MasterOf({{"11111", "01-01-60"}}));
    EXPECT_FALSE(PathExists(backup));
  }
}

#ifndef _WIN32
// Another program whose open by name resolved to the old master just
// before the rotation's exchange: its open waits on the old master's lease,
// now under the backup's name (here an open that does not wait, which
// breaks the lease all the same). The first `races` of the rotation's
// exchanges are so raced; each put back that follows is not.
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
// master's lease given up) and the rotation tried again a moment later; an
// open that races every try gets today's stop, within the budget, with the
// old master put back.
TEST(RotationTest, AnOpenThatRacesTheExchangeIsLetThroughAndTheRotationTriedAgain) {
  TempDir probe;
  if (!MakesNamelessFiles(probe)) GTEST_SKIP() << "the host makes no file without a name";
  std::string oldMaster = MasterOf({{"11111", "01-01-60"}, {"00000", "01-01-60"}});
  struct Case {
    int races;
    bool stops;
    int exchanges;  // the rotation's and the put backs', at least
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
    CaughtStop stop = StopOf([&] {
      MasterFiles files =
          RotateMaster(caught.run, HostDirectory{}, Hold::kLeased, FullDate{2026, 12, 22});
      RunPurgePass(caught.run, files.input, &files.output, FullDate{2026, 12, 22});
      RemoveBackup(caught.run, files);
    });
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    diskCalls = RacedExchanges::host;
    EXPECT_GE(RacedExchanges::exchanges, c.exchanges);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator()),
              1);
    if (c.stops) {
      EXPECT_EQ(stop.lines, (StopLines{HostError("reading", backup, kOpenedElsewhere),
                                       "The master is as it was before the purge."}));
      EXPECT_EQ(caught.run.moment, Moment::kBeforeRename);
      EXPECT_EQ(std::filesystem::file_size(master), oldMaster.size());
      EXPECT_GT(seconds, 1.0) << "tried again for a second or two";
      CloseHeldFiles(caught.run);
    } else {
      EXPECT_FALSE(stop.stopped) << testing::PrintToString(stop);
      EXPECT_EQ(ReadBytes(master), MasterOf({{"11111", "01-01-60"}}));
    }
  }
}
#endif

// A new master longer than what the run wrote holds another program's
// bytes (where the host grants no lease, nothing else shows them): the stop
// leaves it, and the backup, as they are.
TEST(RotationTest, AStopKeepsANewMasterThatHoldsBytesNotTheRuns) {
  TempDir dir;
  std::string master = dir.File("SWAPWELL.DAT"), backup = dir.File("SWAPWELL.BAK");
  WriteBytes(master, MasterOf({{"11111", "01-01-60"}}));
  CaughtRun caught;
  caught.run.masterPath = master;
  caught.run.backupPath = backup;
  const std::string other = RecordBytes(RecordOf({"99999", "01-01-70", "another program's"}));
  CaughtStop stop = StopOf([&] {
    MasterFiles files =
        RotateMaster(caught.run, HostDirectory{}, Hold::kLeased, FullDate{2026, 12, 22});
    std::string reason;
    ASSERT_TRUE(
        WriteAt(files.output.file, other.data(), static_cast<int64_t>(other.size()), 0, &reason))
        << reason;
    RunPurgePass(caught.run, files.input, &files.output, FullDate{2026, 12, 22});
    RemoveBackup(caught.run, files);
  });
  EXPECT_EQ(stop.exitStatus, kExitFailure);
  EXPECT_EQ(
      stop.lines,
      (StopLines{HostError("writing", master, kChangedElsewhere), OldRecordsNote(backup),
                 "swapwell-purge --check " + std::string(kCaughtConfig) + " says what to do."}));
  EXPECT_EQ(caught.run.moment, Moment::kDuringPass);
  EXPECT_EQ(std::filesystem::file_size(master), other.size());
  EXPECT_TRUE(PathExists(backup));
  CloseHeldFiles(caught.run);
}

}  // namespace
