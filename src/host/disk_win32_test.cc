#include "host/disk.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "testing/purge_fixture.h"

// What Windows alone does, beside the contract both hosts keep
// (disk_test.cc). What wine cannot show here: owners, groups and ACLs
// (wine makes a file's security descriptor up from its Unix mode and
// ignores a new owner, so CopyOwnerAndMode's security half and
// MayGiveOwnerOf are only run, never checked); SeRestorePrivilege; symbolic
// links and other reparse points (wine's CreateSymbolicLinkW makes nothing,
// and it follows Unix links); a name that may not be examined (the tests
// run as root); and sharing against programs that are not wine's (a native
// Linux process ignores it).

namespace {

// No directory held: each call takes its path as it is, as every call on
// Windows does.
const HostDirectory kByPath;

// Wine has its own wording for the system's messages, so the report reads
// differently there than on Windows; each case below names both.
bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

struct Message {
  const char* windows;
  const char* wine;
  std::string Expected() const { return UnderWine() ? wine : windows; }
};

// The report's reason is the system's message for the call that failed, in
// UTF-8, without its line end and closing period; and a failed call changes
// nothing on the disk.
TEST(DiskTest, EachFailedCallReportsTheSystemsMessage) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("DATA"));
  WriteBytes(dir.File("DATA/SWAPWELL.DAT"), "master");
  WriteBytes(dir.File("DATA/SWAPWELL.BAK"), "backup");
  std::string reason;
  HostFile file;

  ASSERT_EQ(OpenAlone(kByPath, dir.File("DATA/SWAPWELL.DAT"), Hold::kLeased, &file, &reason),
            SoleOpen::kOpened)
      << reason;
  EXPECT_EQ(RenameFile(kByPath, file, dir.File("DATA/SWAPWELL.DAT"), dir.File("DATA/SWAPWELL.BAK"),
                       &reason),
            Renamed::kNotRenamed);
  EXPECT_EQ(reason,
            (Message{"Cannot create a file when that file already exists", "File already exists"}
                 .Expected()));
  ASSERT_TRUE(CloseFile(&file, &reason)) << reason;
  EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), "master");
  EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.BAK")), "backup");

  EXPECT_FALSE(
      CreateNewFile(kByPath, dir.File("DATA/SWAPWELL.DAT"), Hold::kLeased, &file, &reason));
  EXPECT_EQ(reason, (Message{"The file exists", "File exists"}.Expected()));
  EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), "master");

  EXPECT_EQ(OpenAlone(kByPath, dir.File("DATA/NOWHERE.DAT"), Hold::kLeased, &file, &reason),
            SoleOpen::kFailed);
  EXPECT_EQ(reason,
            (Message{"The system cannot find the file specified", "File not found"}.Expected()));

  EXPECT_FALSE(OpenFile(dir.File("NOWHERE/SWAPWELL.BAK"), OpenMode::kReadOnly, &file, &reason));
  EXPECT_EQ(reason,
            (Message{"The system cannot find the path specified", "Path not found"}.Expected()));

  EXPECT_FALSE(OpenFile(dir.File("DATA"), OpenMode::kReadOnly, &file, &reason));
  EXPECT_EQ(reason, (Message{"Access is denied", "Access denied"}.Expected()));

  // A file another program holds open for writing: the run must not write
  // the master under it.
  HANDLE other =
      CreateFileW(std::filesystem::path(dir.File("DATA/SWAPWELL.DAT")).c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(OpenFile(dir.File("DATA/SWAPWELL.DAT"), OpenMode::kReadWrite, &file, &reason));
  EXPECT_EQ(reason, (Message{"The process cannot access the file because it is being used by "
                             "another process",
                             "Sharing violation"}
                         .Expected()));
  // And a handle that was not opened for reading fails at the read.
  char byte;
  EXPECT_EQ(ReadAt(HostFile{reinterpret_cast<intptr_t>(other)}, &byte, 1, 0, &reason), -1);
  EXPECT_EQ(reason, (Message{"Access is denied", "Access denied"}.Expected()));
  CloseHandle(other);
}

// Bytes that are UTF-8 are read as UTF-8, any others as code page 437, the
// screen's reading: both spellings of "DÄTA" name the one file.
TEST(DiskTest, NamesAreUtf8OrElseCodePage437) {
  TempDir dir;
  std::string reason;
  HostFile created;
  ASSERT_TRUE(
      CreateNewFile(kByPath, dir.path + "\\D\xC3\x84TA.DAT", Hold::kLeased, &created, &reason))
      << reason;
  ASSERT_TRUE(CloseFile(&created, &reason)) << reason;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir.path) / L"D\u00C4TA.DAT"));
  EXPECT_TRUE(IsRegularFile(dir.path + "\\D\x8ETA.DAT"));  // 0x8E is Ä in code page 437
  HostFile file;
  ASSERT_EQ(OpenAlone(kByPath, dir.path + "\\D\x8ETA.DAT", Hold::kLeased, &file, &reason),
            SoleOpen::kOpened)
      << reason;
  ASSERT_EQ(RenameFile(kByPath, file, dir.path + "\\D\x8ETA.DAT", dir.path + "\\\xE1.BAK", &reason),
            Renamed::kRenamed)
      << reason;
  ASSERT_TRUE(CloseFile(&file, &reason)) << reason;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir.path) / L"\u00DF.BAK"));  // ß
}

std::wstring Wide(const std::string& path) { return std::filesystem::path(path).wstring(); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What another program may do to the master, and whether it keeps a purge
// from opening the master alone: whatever can read, write, rename or
// delete it does, and a look at its attributes does not.
struct OtherOpen {
  const char* name;
  DWORD access;
  bool keepsThePurgeOut;
} const kOtherOpens[] = {
    {"a reader that shares everything", GENERIC_READ, true},
    {"a writer", GENERIC_WRITE, true},
    {"an appender", FILE_APPEND_DATA, true},
    {"a program renaming or deleting it", DELETE, true},
    {"a look at its attributes", FILE_READ_ATTRIBUTES, false},
};

HANDLE OpenAsOther(const std::string& path, const OtherOpen& other) {
  return CreateFileW(Wide(path).c_str(), other.access, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Both ways round: a file another program has open is not opened alone, and
// a file opened alone is not opened by another program.
TEST(DiskTest, AFileIsOpenedAloneOrNotAtAll) {
  TempDir dir;
  std::string path = dir.File("SWAPWELL.DAT"), reason;
  WriteBytes(path, "records");
  for (const OtherOpen& other : kOtherOpens) {
    SCOPED_TRACE(other.name);
    HANDLE first = OpenAsOther(path, other);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HostFile file;
    SoleOpen opened = OpenAlone(kByPath, path, Hold::kLeased, &file, &reason);
    EXPECT_EQ(opened, other.keepsThePurgeOut ? SoleOpen::kInUse : SoleOpen::kOpened) << reason;
    if (opened == SoleOpen::kOpened) {
      EXPECT_TRUE(CloseFile(&file, &reason)) << reason;
    }
    CloseHandle(first);

    ASSERT_EQ(OpenAlone(kByPath, path, Hold::kLeased, &file, &reason), SoleOpen::kOpened) << reason;
    HANDLE then = OpenAsOther(path, other);
    DWORD error = GetLastError();
    if (other.keepsThePurgeOut) {
      EXPECT_EQ(then, INVALID_HANDLE_VALUE);
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    } else {
      EXPECT_NE(then, INVALID_HANDLE_VALUE);
    }
    if (then != INVALID_HANDLE_VALUE) CloseHandle(then);
    EXPECT_FALSE(OpenedElsewhere(file));
    EXPECT_TRUE(CloseFile(&file, &reason)) << reason;
    EXPECT_EQ(ReadBytes(path), "records");
  }
}

// The rotation's own steps, through the handles, for masters with each
// attribute a master keeps: the old master becomes the backup under its
// handle and stays readable through it, no other program opens either
// file, the new master gets the old one's attributes, and the backup (a
// read-only one too) is gone once its handle is closed.
TEST(DiskTest, TheMasterIsRenamedAndTheBackupDeletedThroughTheirHandles) {
  struct Case {
    const char* name;
    DWORD attributes;
  } cases[] = {
      {"no attributes", 0},
      {"read-only", FILE_ATTRIBUTE_READONLY},
      {"hidden", FILE_ATTRIBUTE_HIDDEN},
      {"system", FILE_ATTRIBUTE_SYSTEM},
      {"hidden and system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
  };
  constexpr DWORD kShown = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir.File("DATA"));
    std::string masterPath = dir.File("DATA/SWAPWELL.DAT");
    std::string backupPath = dir.File("DATA/SWAPWELL.BAK");
    std::string reason;
    WriteBytes(masterPath, "old records");
    ASSERT_TRUE(
        SetFileAttributesW(Wide(masterPath).c_str(), c.attributes | FILE_ATTRIBUTE_ARCHIVE));

    HostFile master, created;
    ASSERT_EQ(OpenAlone(kByPath, masterPath, Hold::kLeased, &master, &reason), SoleOpen::kOpened)
        << reason;
    ASSERT_EQ(RenameFile(kByPath, master, masterPath, backupPath, &reason), Renamed::kRenamed)
        << reason;
    EXPECT_FALSE(PathExists(masterPath));
    char bytes[16] = {};
    EXPECT_EQ(ReadAt(master, bytes, sizeof bytes, 0, &reason), 11) << reason;
    EXPECT_STREQ(bytes, "old records");
    ASSERT_TRUE(CreateNewFile(kByPath, masterPath, Hold::kLeased, &created, &reason)) << reason;
    ASSERT_TRUE(CopyOwnerAndMode(master, created, &reason)) << reason;
    EXPECT_TRUE(WriteAt(created, "new", 3, 0, &reason)) << reason;
    for (const std::string& path : {masterPath, backupPath}) {
      HANDLE other = CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
      EXPECT_EQ(other, INVALID_HANDLE_VALUE) << path;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << path;
      if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    }
    EXPECT_EQ(GetFileAttributesW(Wide(masterPath).c_str()) & kShown, c.attributes);

    ASSERT_TRUE(RemoveFile(kByPath, master, backupPath, &reason)) << reason;
    EXPECT_TRUE(PathExists(backupPath)) << "until its handle is closed";
    EXPECT_TRUE(CloseFile(&created, &reason)) << reason;
    EXPECT_TRUE(CloseFile(&master, &reason)) << reason;
    EXPECT_FALSE(PathExists(backupPath));
    EXPECT_EQ(ReadBytes(masterPath), "new");
    SetFileAttributesW(Wide(masterPath).c_str(), FILE_ATTRIBUTE_NORMAL);  // so that it can go
  }
}

// The recovery's steps: the backup, held alone, takes the name of a master
// that holds nothing more, held alone too (and read-only, which Windows
// lets no rename replace; wine would); the backup stays out of other
// programs' reach under its new name. (That no other program can open the
// master between its deletion and the rename is not something a test can
// time.)
TEST(DiskTest, TheBackupTakesTheNameOfTheMasterItReplaces) {
  TempDir dir;
  std::string masterPath = dir.File("SWAPWELL.DAT"), backupPath = dir.File("SWAPWELL.BAK");
  std::string reason;
  WriteBytes(masterPath, "first");
  WriteBytes(backupPath, "old records");
  ASSERT_TRUE(SetFileAttributesW(Wide(masterPath).c_str(), FILE_ATTRIBUTE_READONLY));
  HostFile master, backup;
  ASSERT_EQ(OpenAlone(kByPath, backupPath, Hold::kLeased, &backup, &reason), SoleOpen::kOpened)
      << reason;
  ASSERT_EQ(OpenAlone(kByPath, masterPath, Hold::kLeased, &master, &reason), SoleOpen::kOpened)
      << reason;
  EXPECT_FALSE(SameFile(master, backup));

  ASSERT_TRUE(RenameReplacing(kByPath, backup, &master, backupPath, masterPath, &reason)) << reason;
  EXPECT_EQ(master.handle, -1);
  EXPECT_FALSE(PathExists(backupPath));
  HANDLE other = CreateFileW(Wide(masterPath).c_str(), GENERIC_READ, kShareAll, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  char bytes[16] = {};
  EXPECT_EQ(ReadAt(backup, bytes, sizeof bytes, 0, &reason), 11) << reason;
  EXPECT_TRUE(CloseFile(&backup, &reason)) << reason;
  EXPECT_EQ(ReadBytes(masterPath), "old records");
}

// Windows' lock, a mutex, holds against no other use of the directory:
// its being some process's current directory (as the purge's own, when it
// is started there), a listing, a watch on it (another purge is kept out,
// however the path is spelt: DiskContractTest). A second lock by the
// thread that holds it is the same run's, and the lock is free once its
// holder has ended. Each lock is taken on a thread of its own, whose end
// frees it: a lock left to this process would stand against a later
// test's directory that gets the same number.
TEST(DiskTest, TheLockOfADirectoryKeepsOutOnlyAnotherPurge) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("DATA"));

  std::thread purge([&] {
    std::string reason;
    HostDirectory held;
    wchar_t startedIn[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, startedIn);
    ASSERT_TRUE(SetCurrentDirectoryW(Wide(dir.File("DATA")).c_str()));
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW(Wide(dir.File("DATA/*")).c_str(), &entry);
    HANDLE watch = FindFirstChangeNotificationW(Wide(dir.File("DATA")).c_str(), FALSE,
                                                FILE_NOTIFY_CHANGE_FILE_NAME);
    EXPECT_NE(listing, INVALID_HANDLE_VALUE);
    EXPECT_NE(watch, INVALID_HANDLE_VALUE);
    EXPECT_EQ(LockDirectory(dir.File("DATA\\"), &held, &reason), DirectoryLock::kLocked) << reason;
    EXPECT_EQ(LockDirectory(dir.File("DATA\\"), &held, &reason), DirectoryLock::kLocked) << reason;
    FindClose(listing);
    FindCloseChangeNotification(watch);
    SetCurrentDirectoryW(startedIn);
  });
  purge.join();

  std::thread nextPurge([&] {
    std::string reason;
    HostDirectory held;
    EXPECT_EQ(LockDirectory(dir.File("DATA\\"), &held, &reason), DirectoryLock::kLocked)
        << "free once its holder has ended: " << reason;
  });
  nextPurge.join();
}

}  // namespace
