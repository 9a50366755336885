/*
 * Checks the POSIX mapping against temporary directories: the text rules alone, then letter-case
 * matching through nested names, then relative paths. The current directory belongs to the whole
 * process, so the tests that change it put it back.
 */
#include "host/host_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/purge_fixture.h"

namespace {

// Names that exist nowhere, so that only the text rules apply; relative
// ones are looked up in an empty directory.
TEST(HostPathTest, DriveLettersAndBackslashes) {
  struct Case {
    std::string written;
    std::string mapped;
  } cases[] = {
      {"C:\\NO-SUCH-DATA\\", "/NO-SUCH-DATA/"},
      {"C:\\NO-SUCH-DATA\\SWAPWELL.DAT", "/NO-SUCH-DATA/SWAPWELL.DAT"},
      {"d:\\", "/"},
      {"C:DATA\\", "DATA/"},  // a drive's current directory: relative
      {"DATA\\SUB\\", "DATA/SUB/"},
      {"\\\\NO-SUCH-SERVER\\SHARE\\", "//NO-SUCH-SERVER/SHARE/"},
      {"/no-such-srv/swapwell/", "/no-such-srv/swapwell/"},
      {"1:\\DATA\\", "1:/DATA/"},  // not a drive letter
      {"C", "C"},
      {"", ""},
  };
  TempDir dir;
  std::string before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  // EXPECT_EQ does not leave the test on a mismatch, so the current directory is still put back
  // below.
  for (const auto& c : cases) EXPECT_EQ(HostPathFor(c.written), c.mapped) << c.written;
  std::filesystem::current_path(before);
}

TEST(HostPathTest, NamesThatDoNotExistAsWrittenMatchInAnyLetterCase) {
  TempDir dir;
  mkdir(dir.File("Data").c_str(), 0777);
  mkdir(dir.File("Data/Sub").c_str(), 0777);
  WriteBytes(dir.File("Data/swapwell.dat"), "");
  // This pair and the next differ only in letter case, so the test needs a file system that keeps
  // such names apart.
  WriteBytes(dir.File("Data/Sub/exact.DAT"), "");
  WriteBytes(dir.File("Data/Sub/EXACT.dat"), "");
  // 'T' (0x54) sorts before 't' (0x74), so TWO resolves to Two in whatever order the directory
  // lists them.
  WriteBytes(dir.File("Data/Sub/Two"), "");
  WriteBytes(dir.File("Data/Sub/two"), "");

  struct Case {
    std::string written;
    std::string host;
  } cases[] = {
      {"DATA\\SWAPWELL.DAT", "Data/swapwell.dat"},
      {"data\\Swapwell.Dat", "Data/swapwell.dat"},
      {"DATA\\SWAPWELL.BAK", "Data/SWAPWELL.BAK"},  // no match: kept as written
      {"DATA\\NOWHERE\\SWAPWELL.DAT", "Data/NOWHERE/SWAPWELL.DAT"},
      {"DATA\\SUB\\EXACT.dat", "Data/Sub/EXACT.dat"},  // exists as written
      {"DATA\\SUB\\TWO", "Data/Sub/Two"},              // first in byte order
      {"DATA\\.\\SUB\\..\\SWAPWELL.DAT", "Data/./Sub/../swapwell.dat"},
  };
  // The backslash after the temporary directory is mapped too, so the whole absolute path goes
  // through the lookup.
  for (const auto& c : cases)
    EXPECT_EQ(HostPathFor(dir.path + "\\" + c.written), dir.path + "/" + c.host) << c.written;
}

TEST(HostPathTest, ARelativeDirectoryIsRelativeToTheCurrentDirectory) {
  TempDir dir;
  mkdir(dir.File("data").c_str(), 0777);
  std::string before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  // DATA finds data, while SWAPWELL.DAT has no entry there and keeps its letters.
  EXPECT_EQ(HostPathFor("DATA\\SWAPWELL.DAT"), "data/SWAPWELL.DAT");
  EXPECT_EQ(HostPathFor("C:DATA\\"), "data/");
  std::filesystem::current_path(before);
}

}  // namespace
