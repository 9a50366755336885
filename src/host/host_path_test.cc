#include "host/host_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_util.h"

namespace {

TEST(HostPathTest, DriveLettersAndBackslashes) {
  struct Case {
    std::string written;
    std::string mapped;
  } cases[] = {
      {"C:\\DATA\\", "/DATA/"},
      {"C:\\DATA\\SWAPWELL.DAT", "/DATA/SWAPWELL.DAT"},
      {"d:\\", "/"},
      {"C:DATA\\", "DATA/"},  // a drive's current directory: relative
      {"DATA\\SUB\\", "DATA/SUB/"},
      {"\\\\SERVER\\SHARE\\", "//SERVER/SHARE/"},
      {"/srv/swapwell/", "/srv/swapwell/"},
      {"1:\\DATA\\", "1:/DATA/"},  // not a drive letter
      {"C", "C"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MapDosSeparators(c.written), c.mapped) << c.written;
}

TEST(HostPathTest, NamesThatDoNotExistAsWrittenMatchInAnyLetterCase) {
  TempDir dir;
  mkdir(dir.File("Data").c_str(), 0777);
  mkdir(dir.File("Data/Sub").c_str(), 0777);
  WriteFile(dir.File("Data/swapwell.dat"), "");
  WriteFile(dir.File("Data/Sub/exact.DAT"), "");
  WriteFile(dir.File("Data/Sub/EXACT.dat"), "");
  WriteFile(dir.File("Data/Sub/Two"), "");
  WriteFile(dir.File("Data/Sub/two"), "");

  struct Case {
    std::string written;
    std::string host;
  } cases[] = {
      {"DATA\\SWAPWELL.DAT", "Data/swapwell.dat"},
      {"data\\Swapwell.Dat", "Data/swapwell.dat"},
      {"DATA\\SWAPWELL.BAK", "Data/SWAPWELL.BAK"},      // no match: kept as written
      {"DATA\\NOWHERE\\SWAPWELL.DAT", "Data/NOWHERE/SWAPWELL.DAT"},
      {"DATA\\SUB\\EXACT.dat", "Data/Sub/EXACT.dat"},   // exists as written
      {"DATA\\SUB\\TWO", "Data/Sub/Two"},               // first in byte order
      {"DATA\\.\\SUB\\..\\SWAPWELL.DAT", "Data/./Sub/../swapwell.dat"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HostPathFor(dir.path + "\\" + c.written), dir.path + "/" + c.host) << c.written;
}

TEST(HostPathTest, ARelativeDirectoryIsRelativeToTheCurrentDirectory) {
  TempDir dir;
  mkdir(dir.File("data").c_str(), 0777);
  std::string before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  EXPECT_EQ(HostPathFor("DATA\\SWAPWELL.DAT"), "data/SWAPWELL.DAT");
  EXPECT_EQ(HostPathFor("C:DATA\\"), "data/");
  std::filesystem::current_path(before);
}

}  // namespace
