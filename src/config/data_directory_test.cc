#include "config/data_directory.h"

#include <gtest/gtest.h>

#include "testing/purge_fixture.h"

namespace {

// The stops of ReadDataDirectory end the process; run_test.cc runs the
// program for those. Here: what a good configuration gives.
TEST(DataDirectoryTest, TheSixthItemNamesTheDirectory) {
  struct Case {
    std::string text;
    std::string dataDirectory;
  } cases[] = {
      {"one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nC:\\DATA\\\r\n", "C:\\DATA\\"},
      {"one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nC:\\DATA\\", "C:\\DATA\\"},
      {"1,2,3\r\n4\r\n5\r\nC:\\DATA\\\r\nseven\r\n", "C:\\DATA\\"},  // line 4: commas count
      {"a,b,c,d,e,\\\\SERVER\\SWAP\\,more", "\\\\SERVER\\SWAP\\"},
      {"1\r\n2\r\n3\r\n4\r\n5\r\nC:\\DATA\\,C:\\OTHER\\\r\n", "C:\\DATA\\"},
      {"\"a,b\"\r\n2\r\n3\r\n4\r\n5\r\n  \"C:\\MY DATA\\\"  \r\n", "C:\\MY DATA\\"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteBytes(dir.File("PURGE.CFG"), c.text);
    ConsoleScreen screen(OutputKind::kNoTerminal);
    PurgeRun run(screen);
    DataPaths paths = ReadDataDirectory(run, dir.File("PURGE.CFG"));
    EXPECT_EQ(paths.dataDirectory, c.dataDirectory) << c.text;
    EXPECT_EQ(paths.masterPath, c.dataDirectory + "SWAPWELL.DAT");
    EXPECT_EQ(paths.backupPath, c.dataDirectory + "SWAPWELL.BAK");
  }
}

}  // namespace
