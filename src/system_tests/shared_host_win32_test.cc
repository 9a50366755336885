// The Windows program on a host it shares, run under wine: another purge of
// the same data directory, and another program that has the master open or
// opens the master or the backup while a run is going on.
//
// Wine keeps the sharing rules between its own processes (this test binary
// and the program it starts share one wine server), so the other program
// here is this binary. What wine cannot show: sharing against a native
// Linux program, or against wine processes of another user or prefix (wine
// ignores it there; on Windows it holds for every program); two users'
// purges (each user's wine is a world of its own); the owners, groups and
// ACLs a new master gets (see host/disk_win32_test.cc). Of the console's
// events, wine raises Ctrl-C and Ctrl-Break here, and not the console
// closing, a logoff or a shutdown; and what a Windows shell or scheduler
// shows for the exit code of a run stopped by one (STATUS_CONTROL_C_EXIT,
// as Windows ends a console program on Ctrl-C) is beyond it.

#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "host/disk.h"
#include "screen/exit_status.h"
#include "master/master_record.h"
#include "testing/expected_screen.h"
#include "testing/lifecycle_check.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs_win32.h"

namespace {

const std::string kAnotherPurge = "Another purge of DATA\\ is running.\nSee docs - FATAL!\n";
const std::string kOpenElsewhere =
    "DATA\\SWAPWELL.DAT is open in another program.\nSee docs - FATAL!\n";

const std::string kBanner = ScreenBeforeTheMessages().PlainRows();

std::wstring Wide(const std::string& path) { return std::filesystem::path(path).wstring(); }

// An old master of `records` distinct records (a third vacant, a seventh
// from 1989) and the new master a purge on 2026-12-22 makes of it.
struct Masters {
  std::string oldMaster, newMaster;
  size_t records = 0, deleted = 0;
};
Masters MastersOf(size_t records) {
  Masters masters;
  masters.records = records;
  for (size_t i = 1; i <= records; ++i) {
    bool vacant = i % 3 == 0, expired = i % 7 == 0;
    std::string record =
        RecordBytes(RecordOf({vacant ? "00000" : "12345", expired ? "03-07-89" : "01-01-60",
                              "old " + std::to_string(i)}));
    masters.oldMaster += record;
    if (vacant || expired) {
      ++masters.deleted;
    } else {
      masters.newMaster += record;
    }
  }
  return masters;
}

// Two purges of one directory let go at the same moment: one completes and
// the other stops, touching nothing, with "Another purge"; the master is the
// purge of the old one. The pairs take turns in one directory, so each
// also shows the lock freed by the last pair's ends. Wine starts a process
// in some tenths of a second, and a pair whose second run came only after
// the first had ended (both complete, the second purging the purged
// master) shows no lock: such pairs are counted apart, and the test goes on
// until enough pairs have met.
TEST(SharedHostTest, TwoPurgesOfOneDirectoryStartedTogether) {
  constexpr int kPairsThatMeet = 20;
  const Masters masters = MastersOf(20000);
  const std::string completed = TotalsRows(masters.records, masters.deleted);
  const std::string completedAgain = TotalsRows(masters.records - masters.deleted, 0);
  TempDir dir;
  LayPurge(dir, masters.oldMaster);
  int met = 0, oneAfterTheOther = 0;
  for (int pair = 1; met < kPairsThatMeet && pair <= 2 * kPairsThatMeet; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    WriteBytes(dir.File("DATA/SWAPWELL.DAT"), masters.oldMaster);
    StoppedClock clock(TodaysClock());
    ASSERT_TRUE(clock.ready);
    StartedPurge started[2] = {StartPurge({"SWAPWELL.CFG"}, dir.path, true),
                               StartPurge({"SWAPWELL.CFG"}, dir.path, true)};
    for (const StartedPurge& run : started) ResumePurge(run);
    ProgramRun runs[2] = {FinishPurge(started[0]), FinishPurge(started[1])};

    // First the run that purged the old master.
    if (RowsFrom(runs[1].output, 12) == completed) std::swap(runs[0], runs[1]);
    EXPECT_EQ(runs[0].exitStatus, kExitComplete);
    EXPECT_EQ(RowsFrom(runs[0].output, 12), completed);
    if (runs[1].exitStatus == kExitFatalStop) {
      EXPECT_EQ(RowsFrom(runs[1].output, 12), kAnotherPurge);
      EXPECT_EQ(runs[1].errorOutput, kAnotherPurge);
      ++met;
    } else {
      EXPECT_EQ(runs[1].exitStatus, kExitComplete);
      EXPECT_EQ(RowsFrom(runs[1].output, 12), completedAgain);
      ++oneAfterTheOther;
    }
    ASSERT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), masters.newMaster);
    ASSERT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
  }
  std::printf("two purges started together: %d pairs met, %d ran one after the other\n", met,
              oneAfterTheOther);
  EXPECT_EQ(met, kPairsThatMeet);
}

// A purge holding the directory (here a thread of this binary, which takes
// the lock as the program does) stops the run, touching nothing; once it
// has ended, the next run completes.
TEST(SharedHostTest, WhileAnotherPurgeHoldsTheDirectoryTheRunStops) {
  const Masters masters = MastersOf(10);
  TempDir dir;
  LayPurge(dir, masters.oldMaster);
  std::thread otherPurge([&] {
    std::string reason;
    HostDirectory held;
    ASSERT_EQ(LockDirectory(dir.File("DATA\\"), &held, &reason), DirectoryLock::kLocked) << reason;
    ProgramRun run = RunPurgeToday(dir.path);
    EXPECT_EQ(run.exitStatus, kExitFatalStop);
    EXPECT_EQ(RowsFrom(run.output, 12), kAnotherPurge);
    EXPECT_EQ(run.errorOutput, kAnotherPurge);
    EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), masters.oldMaster);
    EXPECT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
  });
  otherPurge.join();
  ProgramRun run = RunPurgeToday(dir.path);
  EXPECT_EQ(run.exitStatus, kExitComplete);
  EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), masters.newMaster);
}

// A run of the purge in `dir` (SWAPWELL.CFG), once it has renamed the
// master (the backup is there) or has ended.
StartedPurge StartedPastTheRename(const TempDir& dir) {
  StartedPurge started = StartPurge({"SWAPWELL.CFG"}, dir.path);
  while (!PathExists(dir.File("DATA/SWAPWELL.BAK")) &&
         WaitForSingleObject(started.process, 0) == WAIT_TIMEOUT)
    Sleep(1);
  return started;
}

// A purge ended in the middle of its run (TerminateProcess, as a kill or a
// crash ends it) leaves no lock behind: the next run finds what it left,
// not another purge.
TEST(SharedHostTest, APurgeEndedMidRunLeavesNoLock) {
  const Masters masters = MastersOf(200000);
  TempDir dir;
  LayPurge(dir, masters.oldMaster);
  StoppedClock clock(TodaysClock());
  ASSERT_TRUE(clock.ready);
  StartedPurge started = StartedPastTheRename(dir);
  TerminateProcess(started.process, 99);
  ProgramRun ended = FinishPurge(started);
  ProgramRun next = RunPurge({"SWAPWELL.CFG"}, dir.path);
  EXPECT_NE(RowsFrom(next.output, 12), kAnotherPurge);
  if (ended.exitStatus == 99) {
    // Killed after the rename: before the new master was made, or after.
    EXPECT_EQ(next.exitStatus, kExitFatalStop);
    std::string found = next.errorOutput;
    std::string check = AdvisedIn(dir.path, "--check") + " says what to do.\n";
    EXPECT_TRUE(found ==
                    "Can't find DATA\\SWAPWELL.DAT - FATAL!\n"
                    "Found DATA\\SWAPWELL.BAK left by an unfinished purge.\n" +
                        check ||
                found == "Found DATA\\SWAPWELL.BAK left by an unfinished purge.\n" + check +
                             "See docs - FATAL!\n")
        << found;
    EXPECT_EQ(RowsFrom(next.output, 12), RowsOfLines(found));
  } else {
    std::printf("the purge ended before it could be killed\n");
  }
}

// A purge started in its data directory, which is then its current
// directory (held open by Windows for the process), is no other purge.
// (Nor is a listing of the directory or a watch on it: see
// host/disk_win32_test.cc.)
TEST(SharedHostTest, APurgeStartedInItsDataDirectoryCompletes) {
  const Masters masters = MastersOf(10);
  TempDir dir;
  LayPurge(dir, masters.oldMaster);
  WriteConfig(dir.File("DATA"), ".\\");
  ProgramRun run = RunPurgeToday(dir.File("DATA"));
  EXPECT_EQ(run.exitStatus, kExitComplete) << RowsFrom(run.output, 12);
  EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), masters.newMaster);
}

// Another program that has the master open in any way that can read, write,
// rename or delete it: the run stops before anything changes. One that
// only looks at its attributes does not stop it.
TEST(SharedHostTest, AMasterOpenInAnotherProgramIsLeftAsItIs) {
  struct Case {
    const char* name;
    DWORD access;
    bool stops;
  } cases[] = {
      {"a reader that shares everything", GENERIC_READ, true},
      {"a writer", GENERIC_WRITE, true},
      {"an appender", FILE_APPEND_DATA, true},
      {"a program about to rename or delete it", DELETE, true},
      {"a look at its attributes", FILE_READ_ATTRIBUTES, false},
  };
  const Masters masters = MastersOf(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LayPurge(dir, masters.oldMaster);
    HANDLE other = CreateFileW(Wide(dir.File("DATA/SWAPWELL.DAT")).c_str(), c.access,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    ProgramRun run = RunPurgeToday(dir.path);
    CloseHandle(other);
    if (c.stops) {
      EXPECT_EQ(run.exitStatus, kExitFatalStop);
      EXPECT_EQ(RowsFrom(run.output, 12), kOpenElsewhere);
      EXPECT_EQ(run.errorOutput, kOpenElsewhere);
      EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), masters.oldMaster);
    } else {
      EXPECT_EQ(run.exitStatus, kExitComplete);
      EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), masters.newMaster);
    }
    EXPECT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
  }
}

// What the program that writes the master sees while purges run: every few
// milliseconds it opens the master to append a record and closes it again,
// and opens the backup. Whatever it manages to append, before a run or
// after it, is in the master afterwards; while a run holds the files, it is
// refused; it never opens the backup. A run that finds the master open
// stops touching nothing.
struct Writer {
  std::string appended;  // the records it appended, in order
  int masterRefused = 0, backupRefused = 0, backupOpened = 0;
};

void Write(const std::string& master, const std::string& backup, const std::string& name,
           const std::atomic<bool>& stop, Writer* writer) {
  for (int n = 1; !stop; ++n) {
    HANDLE file =
        CreateFileW(Wide(master).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      std::string record = RecordBytes(RecordOf({"77777", "01-01-60", name + std::to_string(n)}));
      DWORD put = 0;
      BOOL written = WriteFile(file, record.data(), kRecordLength, &put, nullptr);
      CloseHandle(file);
      if (!written || put != kRecordLength) {
        ADD_FAILURE() << "the writer's append failed after its open: error " << GetLastError();
        return;
      }
      writer->appended += record;
    } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
      ++writer->masterRefused;
    }
    file = CreateFileW(Wide(backup).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      ++writer->backupOpened;
      CloseHandle(file);
    } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
      ++writer->backupRefused;
    }
    Sleep(2);
  }
}

TEST(SharedHostTest, AnotherProgramsOpensDuringARunAreRefusedAndLoseNothing) {
  constexpr int kRuns = 10;
  const Masters masters = MastersOf(100000);  // 28 MB
  int completed = 0, stopped = 0;
  size_t appended = 0;
  Writer all;
  for (int r = 1; r <= kRuns; ++r) {
    SCOPED_TRACE("run " + std::to_string(r));
    TempDir dir;
    LayPurge(dir, masters.oldMaster);
    Writer writer;
    std::atomic<bool> stop = false;
    std::thread writing(Write, dir.File("DATA/SWAPWELL.DAT"), dir.File("DATA/SWAPWELL.BAK"),
                        "writer " + std::to_string(r) + "/", std::cref(stop), &writer);
    ProgramRun run = RunPurgeToday(dir.path);
    stop = true;
    writing.join();

    std::string master = ReadBytes(dir.File("DATA/SWAPWELL.DAT"));
    if (run.exitStatus == kExitComplete) {
      ++completed;
      EXPECT_EQ(OutputRow(run.output, 13),
                OutputRow(TotalsRows(masters.records, masters.deleted), 2));
      EXPECT_TRUE(master == masters.newMaster + writer.appended) << "the writer's records lost";
    } else {
      ++stopped;
      EXPECT_EQ(run.exitStatus, kExitFatalStop);
      EXPECT_EQ(RowsFrom(run.output, 12), kOpenElsewhere);
      EXPECT_EQ(run.errorOutput, kOpenElsewhere);
      EXPECT_TRUE(master == masters.oldMaster + writer.appended) << "the writer's records lost";
    }
    EXPECT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
    EXPECT_EQ(writer.backupOpened, 0);
    appended += writer.appended.size() / kRecordLength;
    all.masterRefused += writer.masterRefused;
    all.backupRefused += writer.backupRefused;
  }
  std::printf(
      "a writer beside %d runs of a %zu-record master: %d completed, %d stopped as open "
      "in another program; %zu records appended; opens refused: master %d, "
      "backup %d\n",
      kRuns, masters.records, completed, stopped, appended, all.masterRefused, all.backupRefused);
  // Otherwise the writer never met a run holding the files, and the test
  // showed nothing.
  EXPECT_GT(all.masterRefused, 0);
  EXPECT_GT(all.backupRefused, 0);
}

// This binary goes on when it raises a console event itself.
BOOL WINAPI KeepRunning(DWORD) { return TRUE; }

// From now on every run shares a console with this binary, so that a
// console event this binary raises reaches the run: a console of its own
// (CTest starts it with none), which no other program shares, since an
// event goes to every process of the console.
bool ShareAConsole() {
  static const bool shared =
      FreeConsole() && AllocConsole() && SetConsoleCtrlHandler(KeepRunning, TRUE);
  return shared;
}

// Ctrl-C at moments spread over the pass, with the output going to a pipe:
// the run stops at its next safe point, and the whole screen reaches the
// output with the stop line and the note, which standard error gets too;
// the partial new master is deleted and the old master back under its name;
// the next runs keep the promise (lifecycle_check.h). A run the event reaches
// only after its last safe point completes. What wine cannot show:
// Ctrl-Break (its GenerateConsoleCtrlEvent refuses to raise it), and Ctrl-C
// ignored when the run is started staying ignored (under wine a program
// started so never gets Ctrl-C, whatever it does; on Windows it would get
// it again by calling SetConsoleCtrlHandler(nullptr, FALSE), which the
// program does not).
TEST(SharedHostTest, CtrlCStopsTheRunWhereItIsSafe) {
  ASSERT_TRUE(ShareAConsole());
  const Masters masters = MastersOf(200000);  // 57 MB
  int stopped = 0, completed = 0;
  for (int delay : {0, 5, 15}) {  // milliseconds after the backup appears
    SCOPED_TRACE(std::to_string(delay) + " ms in");
    TempDir dir;
    PurgeCase purge = SmallPurgeCase(dir, masters.oldMaster, masters.newMaster);
    StoppedClock clock(TodaysClock());
    ASSERT_TRUE(clock.ready);
    StartedPurge started = StartedPastTheRename(dir);
    Sleep(delay);
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    ProgramRun run = FinishPurge(started);
    EXPECT_EQ(run.output.substr(0, kBanner.size()), kBanner);

    if (run.exitStatus == kExitComplete) {
      ++completed;
      EXPECT_EQ(RowsFrom(run.output, 12), TotalsRows(masters.records, masters.deleted));
      EXPECT_EQ(LifecycleOf(purge), Lifecycle::kBackupDeleted);
      continue;
    }
    ++stopped;
    EXPECT_EQ(static_cast<DWORD>(run.exitStatus), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    const std::string stop =
        "Stopped by Ctrl-C.\nThe master is as it was before the purge.\nRun the purge again.\n";
    EXPECT_EQ(RowsFrom(run.output, 12), stop);
    EXPECT_EQ(run.errorOutput, stop);
    // The exit code as cmd's %ERRORLEVEL% shows it.
    EXPECT_EQ(run.lastLine,
              "swapwell-purge: purge of SWAPWELL.CFG stopped (exit status -1073741510): "
              "Stopped by Ctrl-C.");
    ExpectStoppedInThePass(purge);
    // The clock stays stopped for the next runs.
    ExpectTheNextRunsKeepThePromise(
        purge, Lifecycle::kUntouched,
        [&](const std::vector<std::string>& arguments) { return RunPurge(arguments, dir.path); });
  }
  std::printf("Ctrl-C during a run: %d runs stopped, %d completed after it\n", stopped, completed);
  EXPECT_GT(stopped, 0) << "no Ctrl-C met a run in its pass: the test showed nothing";
}

}  // namespace
