#include "host/disk.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "testing/purge_fixture.h"

namespace {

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

  ASSERT_EQ(OpenAlone(dir.File("DATA/SWAPWELL.DAT"), &file, &reason), SoleOpen::kOpened) << reason;
  EXPECT_EQ(RenameFile(file, dir.File("DATA/SWAPWELL.DAT"), dir.File("DATA/SWAPWELL.BAK"), &reason),
            Renamed::kNotRenamed);
  EXPECT_EQ(reason, (Message{"Cannot create a file when that file already exists",
                             "File already exists"}.Expected()));
  ASSERT_TRUE(CloseFile(&file, &reason)) << reason;
  EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), "master");
  EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.BAK")), "backup");

  EXPECT_FALSE(CreateNewFile(dir.File("DATA/SWAPWELL.DAT"), &file, &reason));
  EXPECT_EQ(reason, (Message{"The file exists", "File exists"}.Expected()));
  EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), "master");

  EXPECT_EQ(OpenAlone(dir.File("DATA/NOWHERE.DAT"), &file, &reason), SoleOpen::kFailed);
  EXPECT_EQ(reason, (Message{"The system cannot find the file specified", "File not found"}.Expected()));

  EXPECT_FALSE(OpenFile(dir.File("NOWHERE/SWAPWELL.BAK"), OpenMode::kReadOnly, &file, &reason));
  EXPECT_EQ(reason, (Message{"The system cannot find the path specified", "Path not found"}.Expected()));

  EXPECT_FALSE(OpenFile(dir.File("DATA"), OpenMode::kReadOnly, &file, &reason));
  EXPECT_EQ(reason, (Message{"Access is denied", "Access denied"}.Expected()));

  // A file another program holds open for writing: the run must not write
  // the master under it.
  HANDLE other = CreateFileW(std::filesystem::path(dir.File("DATA/SWAPWELL.DAT")).c_str(),
                             GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(OpenFile(dir.File("DATA/SWAPWELL.DAT"), OpenMode::kReadWrite, &file, &reason));
  EXPECT_EQ(reason, (Message{"The process cannot access the file because it is being used by "
                             "another process",
                             "Sharing violation"}.Expected()));
  // And a handle that was not opened for reading fails at the read.
  char byte;
  EXPECT_EQ(ReadAt(HostFile{reinterpret_cast<intptr_t>(other)}, &byte, 1, 0, &reason), -1);
  EXPECT_EQ(reason, (Message{"Access is denied", "Access denied"}.Expected()));
  CloseHandle(other);
}

TEST(DiskTest, ADirectoryIsNoRegularFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("DATA"));
  WriteBytes(dir.File("DATA/SWAPWELL.DAT"), "");
  EXPECT_TRUE(IsRegularFile(dir.File("DATA/SWAPWELL.DAT")));
  EXPECT_TRUE(IsRegularFile(dir.File("data\\swapwell.dat")));  // Windows' own letter case rule
  EXPECT_FALSE(IsRegularFile(dir.File("DATA")));
  EXPECT_FALSE(IsRegularFile(dir.File("DATA/NOWHERE.DAT")));
  EXPECT_FALSE(IsRegularFile(dir.File("DATA/SWAPWELL.DAT") + std::string("\0.BAK", 5)));
}

// Bytes that are UTF-8 are read as UTF-8, any others as code page 437, the
// screen's reading: both spellings of "DÄTA" name the one file.
TEST(DiskTest, NamesAreUtf8OrElseCodePage437) {
  TempDir dir;
  std::string reason;
  HostFile created;
  ASSERT_TRUE(CreateNewFile(dir.path + "\\D\xC3\x84TA.DAT", &created, &reason)) << reason;
  ASSERT_TRUE(CloseFile(&created, &reason)) << reason;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir.path) / L"D\u00C4TA.DAT"));
  EXPECT_TRUE(IsRegularFile(dir.path + "\\D\x8ETA.DAT"));  // 0x8E is Ä in code page 437
  HostFile file;
  ASSERT_EQ(OpenAlone(dir.path + "\\D\x8ETA.DAT", &file, &reason), SoleOpen::kOpened) << reason;
  ASSERT_EQ(RenameFile(file, dir.path + "\\D\x8ETA.DAT", dir.path + "\\\xE1.BAK", &reason),
            Renamed::kRenamed) << reason;
  ASSERT_TRUE(CloseFile(&file, &reason)) << reason;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir.path) / L"\u00DF.BAK"));  // ß
}

TEST(DiskTest, WritesReadBackAtTheirOffsetsAndSurviveAFlush) {
  TempDir dir;
  std::string path = dir.File("SWAPWELL.DAT"), reason;
  HostFile file;
  ASSERT_TRUE(CreateNewFile(path, &file, &reason)) << reason;
  ASSERT_TRUE(CloseFile(&file, &reason)) << reason;
  ASSERT_TRUE(OpenFile(path, OpenMode::kReadWrite, &file, &reason)) << reason;
  EXPECT_TRUE(WriteAt(file, "world", 5, 6, &reason)) << reason;
  EXPECT_TRUE(WriteAt(file, "hello ", 6, 0, &reason)) << reason;
  EXPECT_TRUE(SyncFile(file, &reason)) << reason;
  char text[16] = {};
  EXPECT_EQ(ReadAt(file, text, sizeof text, 0, &reason), 11);
  EXPECT_STREQ(text, "hello world");
  EXPECT_EQ(ReadAt(file, text, 4, 11, &reason), 0) << "at the end: nothing, and no failure";
  FileStamp stamp;
  EXPECT_TRUE(StampOf(file, &stamp, &reason)) << reason;
  EXPECT_EQ(stamp.length, 11);
  EXPECT_TRUE(CloseFile(&file, &reason)) << reason;
  EXPECT_TRUE(SyncDirectoryOf(path, &reason));
  ASSERT_EQ(OpenAlone(path, &file, &reason), SoleOpen::kOpened) << reason;
  EXPECT_TRUE(RemoveFile(file, path, &reason)) << reason;
  EXPECT_TRUE(CloseFile(&file, &reason)) << reason;
  EXPECT_FALSE(PathExists(path));
}

}  // namespace
