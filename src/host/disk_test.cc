#include "host/disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_files.h"

// What host/disk.h promises, written once against the header and run on
// both hosts: Linux natively, Windows under wine. Each host's own tests
// (disk_linux_test.cc, disk_win32_test.cc) prove only what this cannot.

namespace {

// Where the hosts differ by design, and only here: everything else in this
// file holds on both.
struct HostDesign {
  // Windows matches names in any letter case.
  bool namesMatchInAnyCase;
  // Linux holds a file alone under a lease: another program's open of it
  // waits, and the run is told. Windows shares nothing: the open is
  // refused, and there is nothing to tell.
  bool openElsewhereIsTold;
  // Linux opens a directory and finds it no plain file; Windows refuses to
  // open one as a file at all.
  SoleOpen directoryOpenedAlone;
  // Windows' RenameReplacing deletes the replaced file while holding it,
  // and closes it, before the rename.
  bool replacedIsClosed;
  // Symbolic links: wine makes none.
  bool makesLinks;
  // Linux exchanges two names in one step; Windows has no such step, and
  // deletes the held file in the way before its rename.
  InPlace putInPlace;
};
#ifdef _WIN32
constexpr HostDesign kHost{.namesMatchInAnyCase = true,
                           .openElsewhereIsTold = false,
                           .directoryOpenedAlone = SoleOpen::kFailed,
                           .replacedIsClosed = true,
                           .makesLinks = false,
                           .putInPlace = InPlace::kReplaced};
#else
constexpr HostDesign kHost{.namesMatchInAnyCase = false,
                           .openElsewhereIsTold = true,
                           .directoryOpenedAlone = SoleOpen::kNotPlainFile,
                           .replacedIsClosed = false,
                           .makesLinks = true,
                           .putInPlace = InPlace::kExchanged};
#endif

constexpr Hold kHolds[] = {Hold::kLeased, Hold::kLeasedWhereGranted};

const char* NameOf(Hold hold) { return hold == Hold::kLeased ? "kLeased" : "kLeasedWhereGranted"; }

// The directory held as a purge holds it (on Windows none is: its handle
// stays -1). Locked on a thread of its own, whose end frees a Windows lock,
// so that no lock outlives the test there; a Linux lock lasts as long as
// the process, on a directory that no later test gets.
HostDirectory HeldDirectory(const std::string& path) {
  HostDirectory held;
  std::thread purge([&] {
    std::string reason;
    ASSERT_EQ(LockDirectory(path, &held, &reason), DirectoryLock::kLocked)
        << path << ": " << reason;
  });
  purge.join();
  return held;
}

// A data directory with a master in it, reached both ways the calls take:
// by path, and through the held directory.
struct DataDirectory {
  DataDirectory() {
    std::filesystem::create_directory(dir.File("DATA"));
    WriteBytes(File("SWAPWELL.DAT"), "old records");
    held = HeldDirectory(dir.File("DATA"));
  }
  std::string File(const std::string& name) const { return dir.File("DATA/" + name); }
  TempDir dir;
  HostDirectory held;
};

std::string Read(HostFile file, int64_t size, int64_t offset) {
  std::string bytes(size, '\0'), reason;
  int64_t got = ReadAt(file, bytes.data(), size, offset, &reason);
  EXPECT_GE(got, 0) << reason;
  bytes.resize(got < 0 ? 0 : got);
  return bytes;
}

TEST(DiskContractTest, EachKindOfEntryIsToldApartAndOnlyAPlainFileIsOpenedAlone) {
  DataDirectory data;
  std::filesystem::create_directory(data.File("SUB"));
  if (kHost.makesLinks) std::filesystem::create_symlink("SWAPWELL.DAT", data.File("LINK.DAT"));
  struct Case {
    std::string path;
    EntryKind kind;
    bool regular;  // IsRegularFile, which follows a link
    SoleOpen opened;
    bool byPathOnly = false;  // through a held directory only its last name counts
  } cases[] = {
      {data.File("SWAPWELL.DAT"), EntryKind::kPlainFile, true, SoleOpen::kOpened},
      {data.File("SUB"), EntryKind::kOther, false, kHost.directoryOpenedAlone},
      {data.File("NOWHERE.DAT"), EntryKind::kNothing, false, SoleOpen::kFailed},
      {data.dir.File("NOWHERE/SWAPWELL.DAT"), EntryKind::kNothing, false, SoleOpen::kFailed, true},
      {data.File("SWAPWELL.DAT/SWAPWELL.DAT"), EntryKind::kNothing, false, SoleOpen::kFailed, true},
      {data.File("SWAPWELL.DAT") + std::string("\0.BAK", 5), EntryKind::kNothing, false,
       SoleOpen::kFailed},
      {data.dir.File("data/swapwell.dat"),
       kHost.namesMatchInAnyCase ? EntryKind::kPlainFile : EntryKind::kNothing,
       kHost.namesMatchInAnyCase, kHost.namesMatchInAnyCase ? SoleOpen::kOpened : SoleOpen::kFailed,
       true},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (kHost.makesLinks)
    all.push_back({data.File("LINK.DAT"), EntryKind::kOther, true, SoleOpen::kNotPlainFile});
  for (const Case& c : all) {
    EXPECT_EQ(IsRegularFile(c.path), c.regular) << c.path;
    for (const HostDirectory& directory : {HostDirectory{}, data.held}) {
      if (c.byPathOnly && directory.handle != -1) continue;
      std::string how = c.path + (directory.handle == -1 ? " by path" : " in the held directory");
      std::string reason;
      EntryKind kind;
      ASSERT_TRUE(ExamineEntry(directory, c.path, &kind, &reason)) << how << ": " << reason;
      EXPECT_EQ(kind, c.kind) << how;
      for (Hold hold : kHolds) {
        HostFile file;
        reason.clear();
        EXPECT_EQ(OpenAlone(directory, c.path, hold, &file, &reason), c.opened)
            << how << ", " << NameOf(hold) << ": " << reason;
        if (c.opened == SoleOpen::kFailed) {
          EXPECT_NE(reason, "") << how;
        }
        if (c.opened == SoleOpen::kOpened) {
          EXPECT_EQ(Read(file, 16, 0), "old records") << how;
          EXPECT_TRUE(CloseFile(&file, &reason)) << reason;
          EXPECT_EQ(file.handle, -1);
        }
      }
    }
  }
}

// However a file is held alone, under either hold where the host grants a
// lease: a file another program has open is not opened alone, and another
// program's open of a file held alone is kept out (and told, where the
// host tells).
TEST(DiskContractTest, AFileHeldAloneKeepsOtherProgramsOut) {
  for (Hold hold : kHolds) {
    for (bool created : {false, true}) {
      SCOPED_TRACE(std::string(NameOf(hold)) + (created ? ", a new file" : ", the master"));
      DataDirectory data;
      std::string path = data.File(created ? "SWAPWELL.NEW" : "SWAPWELL.DAT"), reason;
      HostFile other, file, again;
      if (!created) {
        ASSERT_TRUE(OpenFile(path, OpenMode::kReadOnly, &other, &reason)) << reason;
        EXPECT_EQ(OpenAlone(data.held, path, hold, &file, &reason), SoleOpen::kInUse) << reason;
        ASSERT_TRUE(CloseFile(&other, &reason)) << reason;
        ASSERT_EQ(OpenAlone(data.held, path, hold, &file, &reason), SoleOpen::kOpened) << reason;
      } else {
        ASSERT_TRUE(CreateNewFile(data.held, path, hold, &file, &reason)) << reason;
      }
      EXPECT_FALSE(OpenedElsewhere(file));
      EXPECT_EQ(OpenAlone(data.held, path, hold, &again, &reason), SoleOpen::kInUse) << reason;
      EXPECT_EQ(OpenedElsewhere(file), kHost.openElsewhereIsTold);
      EXPECT_TRUE(CloseFile(&file, &reason)) << reason;
    }
  }
}

TEST(DiskContractTest, ANewFileIsMadeOnlyUnderAFreeName) {
  DataDirectory data;
  std::string reason;
  HostFile file;
  EXPECT_FALSE(CreateNewFile(data.held, data.File("SWAPWELL.DAT"), Hold::kLeased, &file, &reason));
  EXPECT_NE(reason, "");
  EXPECT_EQ(ReadBytes(data.File("SWAPWELL.DAT")), "old records");

  ASSERT_TRUE(CreateNewFile(data.held, data.File("SWAPWELL.NEW"), Hold::kLeased, &file, &reason))
      << reason;
  FileStamp stamp;
  ASSERT_TRUE(StampOf(file, &stamp, &reason)) << reason;
  EXPECT_EQ(stamp.length, 0);
  EXPECT_TRUE(WriteAt(file, "new records", 11, 0, &reason)) << reason;
  EXPECT_TRUE(WriteAt(file, "!", 1, 11, &reason)) << reason;
  EXPECT_EQ(Read(file, 16, 0), "new records!");
  EXPECT_TRUE(CloseFile(&file, &reason)) << reason;
  EXPECT_EQ(ReadBytes(data.File("SWAPWELL.NEW")), "new records!");
}

// The check's trial of a new file, through the held directory and by path:
// held, writable, given another file's owner and mode, and gone with its
// handle, the directory as it was; and the room left where it would go.
TEST(DiskContractTest, ATrialFileLeavesNothingAndTheFreeSpaceIsTold) {
  DataDirectory data;
  for (HostDirectory directory : {data.held, HostDirectory{}}) {
    SCOPED_TRACE(directory.handle == -1 ? "by path" : "through the held directory");
    std::string reason;
    HostFile master, trial;
    ASSERT_EQ(OpenAlone(directory, data.File("SWAPWELL.DAT"), Hold::kLeased, &master, &reason),
              SoleOpen::kOpened)
        << reason;
    ASSERT_TRUE(
        CreateTrialFile(directory, data.File("SWAPWELL.DAT"), Hold::kLeased, &trial, &reason))
        << reason;
    ASSERT_NE(trial.handle, -1) << "the tests' file systems make a file without a name";
    EXPECT_TRUE(WriteAt(trial, "records", 7, 0, &reason)) << reason;
    EXPECT_TRUE(CopyOwnerAndMode(master, trial, &reason)) << reason;
    EXPECT_TRUE(CloseFile(&trial, &reason)) << reason;
    EXPECT_TRUE(CloseFile(&master, &reason)) << reason;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.File("")),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(ReadBytes(data.File("SWAPWELL.DAT")), "old records");
    int64_t free = -1;
    ASSERT_TRUE(FreeSpaceOf(directory, data.File("SWAPWELL.DAT"), &free, &reason)) << reason;
    EXPECT_GT(free, 0);
  }
}

// A rename through the held file never takes a name that holds a file;
// RenameReplacing takes it in one step; NameHolds and SameFile tell which
// file a name or a handle holds.
TEST(DiskContractTest, ARenameNeverReplacesAndRenameReplacingDoes) {
  DataDirectory data;
  std::string masterPath = data.File("SWAPWELL.DAT"), backupPath = data.File("SWAPWELL.BAK");
  std::string reason;
  WriteBytes(backupPath, "backup");
  HostFile master, backup, once, again;
  ASSERT_EQ(OpenAlone(data.held, masterPath, Hold::kLeased, &master, &reason), SoleOpen::kOpened)
      << reason;
  EXPECT_TRUE(NameHolds(data.held, masterPath, master));
  EXPECT_FALSE(NameHolds(data.held, backupPath, master));
  EXPECT_EQ(RenameFile(data.held, master, masterPath, backupPath, &reason), Renamed::kNotRenamed);
  EXPECT_NE(reason, "");
  EXPECT_TRUE(NameHolds(data.held, masterPath, master));
  EXPECT_EQ(ReadBytes(backupPath), "backup");

  std::string movedPath = data.File("SWAPWELL.OLD");
  ASSERT_EQ(RenameFile(data.held, master, masterPath, movedPath, &reason), Renamed::kRenamed)
      << reason;
  EXPECT_TRUE(NameHolds(data.held, movedPath, master));
  EXPECT_FALSE(NameHolds(data.held, masterPath, master));
  EXPECT_FALSE(PathExists(masterPath));
  EXPECT_EQ(Read(master, 16, 0), "old records");

  // The backup, held alone, takes the name of the file held as `master`.
  ASSERT_EQ(OpenAlone(data.held, backupPath, Hold::kLeased, &backup, &reason), SoleOpen::kOpened)
      << reason;
  EXPECT_FALSE(SameFile(master, backup));
  ASSERT_TRUE(RenameReplacing(data.held, backup, &master, backupPath, movedPath, &reason))
      << reason;
  EXPECT_FALSE(PathExists(backupPath));
  EXPECT_TRUE(NameHolds(data.held, movedPath, backup));
  EXPECT_EQ(master.handle == -1, kHost.replacedIsClosed);
  if (master.handle != -1) {
    EXPECT_TRUE(CloseFile(&master, &reason)) << reason;
  }
  EXPECT_TRUE(CloseFile(&backup, &reason)) << reason;
  EXPECT_EQ(ReadBytes(movedPath), "backup");

  ASSERT_TRUE(OpenFile(movedPath, OpenMode::kReadOnly, &once, &reason)) << reason;
  ASSERT_TRUE(OpenFile(movedPath, OpenMode::kReadOnly, &again, &reason)) << reason;
  EXPECT_TRUE(SameFile(once, again));
  EXPECT_TRUE(CloseFile(&once, &reason) && CloseFile(&again, &reason)) << reason;
}

// The old master, held under the backup's name, put back under the
// master's in place of the held partial master: the master's name holds the
// old master, and the partial one is under the backup's name (Linux, for
// the caller to delete) or gone (Windows).
TEST(DiskContractTest, AHeldFileIsPutInPlaceOfAnother) {
  DataDirectory data;
  std::string masterPath = data.File("SWAPWELL.DAT"), backupPath = data.File("SWAPWELL.BAK");
  std::string reason;
  std::filesystem::rename(masterPath, backupPath);
  WriteBytes(masterPath, "partial");
  HostFile partial, old;
  ASSERT_EQ(OpenAlone(data.held, masterPath, Hold::kLeased, &partial, &reason), SoleOpen::kOpened)
      << reason;
  ASSERT_EQ(OpenAlone(data.held, backupPath, Hold::kLeased, &old, &reason), SoleOpen::kOpened)
      << reason;
  ASSERT_EQ(PutInPlaceOf(data.held, old, backupPath, &partial, masterPath, &reason),
            kHost.putInPlace)
      << reason;
  EXPECT_TRUE(NameHolds(data.held, masterPath, old));
  if (kHost.putInPlace == InPlace::kExchanged) {
    EXPECT_TRUE(NameHolds(data.held, backupPath, partial));
    EXPECT_FALSE(OpenedElsewhere(partial));
    EXPECT_TRUE(RemoveFile(data.held, partial, backupPath, &reason)) << reason;
    EXPECT_TRUE(CloseFile(&partial, &reason)) << reason;
  } else {
    EXPECT_EQ(partial.handle, -1) << "the partial master, closed";
  }
  EXPECT_TRUE(CloseFile(&old, &reason)) << reason;
  EXPECT_FALSE(PathExists(backupPath));
  EXPECT_EQ(ReadBytes(masterPath), "old records");
}

// Bytes read back where they were written, fewer only at the end; a stamp
// that changes with the file; flushes; a held file removed, readable
// through its handle until it is closed.
TEST(DiskContractTest, AFileIsReadWrittenStampedFlushedAndRemoved) {
  DataDirectory data;
  std::string path = data.File("SWAPWELL.NEW"), reason;
  HostFile file;
  ASSERT_TRUE(CreateNewFile(data.held, path, Hold::kLeased, &file, &reason)) << reason;
  ASSERT_TRUE(CloseFile(&file, &reason)) << reason;
  ASSERT_TRUE(OpenFile(path, OpenMode::kReadWrite, &file, &reason)) << reason;
  EXPECT_TRUE(WriteAt(file, "world", 5, 6, &reason)) << reason;
  EXPECT_TRUE(WriteAt(file, "hello ", 6, 0, &reason)) << reason;
  EXPECT_TRUE(SyncFile(file, &reason)) << reason;
  struct Case {
    int64_t size, offset;
    std::string read;
  } reads[] = {
      {16, 0, "hello world"}, {5, 0, "hello"}, {5, 6, "world"},
      {4, 8, "rld"},          {4, 11, ""},     {4, 100, ""},
  };
  for (const Case& c : reads) EXPECT_EQ(Read(file, c.size, c.offset), c.read) << c.offset;

  FileStamp stamp, same, grown;
  ASSERT_TRUE(StampOf(file, &stamp, &reason)) << reason;
  EXPECT_EQ(stamp.length, 11);
  ASSERT_TRUE(StampOf(file, &same, &reason)) << reason;
  EXPECT_EQ(same, stamp);
  EXPECT_TRUE(WriteAt(file, "!", 1, 11, &reason)) << reason;
  ASSERT_TRUE(StampOf(file, &grown, &reason)) << reason;
  EXPECT_EQ(grown.length, 12);
  EXPECT_TRUE(CloseFile(&file, &reason)) << reason;
  EXPECT_EQ(file.handle, -1);
  EXPECT_TRUE(SyncDirectoryOf(data.held, path, &reason)) << reason;
  EXPECT_TRUE(SyncDirectoryOf(HostDirectory{}, path, &reason)) << reason;

  ASSERT_EQ(OpenAlone(data.held, path, Hold::kLeased, &file, &reason), SoleOpen::kOpened) << reason;
  ASSERT_TRUE(RemoveFile(data.held, file, path, &reason)) << reason;
  EXPECT_EQ(Read(file, 16, 0), "hello world!");
  EXPECT_TRUE(CloseFile(&file, &reason)) << reason;
  EXPECT_FALSE(PathExists(path));
}

// One purge per data directory, however its path is spelt: another is
// kept out while the first holds it (here on other threads: the lock is the
// process's on Linux, and on Windows a second lock by the thread that holds
// it is the same run's), another directory is not, and a name that holds
// no directory is none.
TEST(DiskContractTest, TheLockOfADirectoryKeepsOutAnotherPurge) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("DATA"));
  std::filesystem::create_directory(dir.File("OTHER"));
  WriteBytes(dir.File("DATA/SWAPWELL.DAT"), "");
  std::vector<std::string> spellings = {"DATA", "DATA/", "OTHER/../DATA"};
  if (kHost.namesMatchInAnyCase) spellings.emplace_back("data/");
  std::thread purge([&] {
    std::string reason;
    HostDirectory held;
    ASSERT_EQ(LockDirectory(dir.File("DATA"), &held, &reason), DirectoryLock::kLocked) << reason;
    std::thread anotherPurge([&] {
      HostDirectory other;
      std::string why;
      for (const std::string& spelling : spellings) {
        EXPECT_EQ(LockDirectory(dir.File(spelling), &other, &why), DirectoryLock::kHeldByAnother)
            << spelling << ": " << why;
      }
      EXPECT_EQ(LockDirectory(dir.File("OTHER"), &other, &why), DirectoryLock::kLocked) << why;
      for (const char* absent : {"NOWHERE", "NOWHERE/DATA", "DATA/SWAPWELL.DAT"}) {
        EXPECT_EQ(LockDirectory(dir.File(absent), &other, &why), DirectoryLock::kNoDirectory)
            << absent;
      }
    });
    anotherPurge.join();
  });
  purge.join();
}

// A small file replaced whole: the name holds the old bytes or the new,
// never a part, no file of the run's own is left beside it, and a file
// that cannot be written leaves what the name held. A read is limited.
TEST(DiskContractTest, AWholeFileIsReplacedInOneStep) {
  TempDir dir;
  std::string path = dir.File("status.prom"), bytes, reason;
  EXPECT_FALSE(ReadWholeFile(path, &bytes, &reason));
  EXPECT_NE(reason, "");
  for (const std::string& text :
       {std::string("first\n"), std::string(100'000, 'x'), std::string()}) {
    ASSERT_TRUE(ReplaceWholeFile(path, text, &reason)) << reason;
    ASSERT_TRUE(ReadWholeFile(path, &bytes, &reason)) << reason;
    EXPECT_EQ(bytes, text);
  }
  ASSERT_TRUE(ReplaceWholeFile(path, "kept\n", &reason)) << reason;
  ASSERT_TRUE(ReadWholeFile(path, &bytes, &reason, 2)) << reason;
  EXPECT_EQ(bytes, "ke");
  reason.clear();
  EXPECT_FALSE(ReplaceWholeFile(dir.File("NOWHERE/status.prom"), "lost\n", &reason));
  EXPECT_NE(reason, "");
  std::filesystem::create_directory(dir.File("status.prom.d"));
  EXPECT_FALSE(ReplaceWholeFile(dir.File("status.prom.d"), "a directory\n", &reason));
  EXPECT_EQ(ReadBytes(path), "kept\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"status.prom", "status.prom.d"}));
}

}  // namespace
