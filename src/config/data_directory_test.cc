/*
 * Runs ReadDataDirectory on configuration files written to a temporary directory and checks either
 * the three paths it returns or how it stops. Both tests walk a table of cases, with a new
 * directory and a new CaughtRun for each case, and StopOf turns a stop into a value to compare.
 * The expectations do not end the test, so one failing case leaves the later ones to run.
 */
#include "config/data_directory.h"

#include <gtest/gtest.h>

#include <optional>

#include "host/host_error.h"
#include "screen/exit_status.h"
#include "config/item_reader.h"
#include "testing/purge_fixture.h"
#include "testing/stop_catcher.h"

namespace {

TEST(DataDirectoryTest, TheSixthItemNamesTheDirectory) {
  // Items are counted, not lines: in "1,2,3", "4", "5", "C:\DATA\" the directory stands on the
  // fourth line, and a quoted "a,b" counts as one item.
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
    CaughtRun caught;
    DataPaths paths;
    CaughtStop stop = StopOf([&] { paths = ReadDataDirectory(caught.run, dir.File("PURGE.CFG")); });
    EXPECT_FALSE(stop.stopped) << c.text << testing::PrintToString(stop);
    EXPECT_EQ(paths.dataDirectory, c.dataDirectory) << c.text;
    // Spelled out here instead of calling MasterFileName, so a changed file name fails the test.
    EXPECT_EQ(paths.masterPath, c.dataDirectory + "SWAPWELL.DAT");
    EXPECT_EQ(paths.backupPath, c.dataDirectory + "SWAPWELL.BAK");
  }
}

TEST(DataDirectoryTest, AConfigurationThatNamesNoDirectoryStopsTheRun) {
  // Ends with the fifth item's line end, so whatever a case appends starts the sixth item; a bare
  // line end appended makes that item empty.
  std::string six = "1\r\n2\r\n3\r\n4\r\n5\r\n";
  struct Case {
    const char* what;
    std::optional<std::string> text;  // none: the file is absent
    // An absent file or a missing backslash is a fatal stop; a file that ends early or an item
    // that is too long is a failure. The too-long case does end in a backslash as written, but the
    // reader keeps only 4095 of its 4096 D's, so it also holds the length check to coming first.
    int exitStatus;
    StopLines lines;  // CFG for the configuration's name
  } cases[] = {
      {"absent", std::nullopt, kExitFatalStop, {"Can't find CFG on disk - FATAL!"}},
      {"no backslash",
       six + "C:\\DATA\r\n",
       kExitFatalStop,
       {"Path to SWAPWELL.DAT must end in a `\\' in CFG", kSeeDocsFatal}},
      {"an empty sixth item",
       six + "\r\n",
       kExitFatalStop,
       {"Path to SWAPWELL.DAT must end in a `\\' in CFG", kSeeDocsFatal}},
      {"five items",
       "1\r\n2\r\n3\r\n4\r\n5",
       kExitFailure,
       {HostError("reading item 6 of", "CFG", "end of file"),
        "CFG holds 5 items; the sixth names the data directory."}},
      {"two items on one line",
       "1,2\r\n",
       kExitFailure,
       {HostError("reading item 3 of", "CFG", "end of file"),
        "CFG holds 2 items; the sixth names the data directory."}},
      {"an empty file",
       "",
       kExitFailure,
       {HostError("reading item 1 of", "CFG", "end of file"),
        "CFG holds no item; the sixth names the data directory."}},
      {"a sixth item too long",
       six + std::string(kMaxItemLength + 1, 'D') + "\\",
       kExitFailure,
       {HostError("reading item 6 of", "CFG",
                  "longer than " + std::to_string(kMaxItemLength) + " characters")}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string config = dir.File("PURGE.CFG");
    if (c.text) WriteBytes(config, *c.text);
    CaughtRun caught;
    CaughtStop stop = StopOf([&] { ReadDataDirectory(caught.run, config); });
    StopLines lines;
    for (std::string line : c.lines) {
      // Replaced once per line: the path put in ends in PURGE.CFG, so a repeated search would
      // match its own result.
      if (size_t at = line.find("CFG"); at != std::string::npos) line.replace(at, 3, config);
      lines.push_back(line);
    }
    EXPECT_TRUE(stop.stopped) << c.what;
    EXPECT_EQ(stop.exitStatus, c.exitStatus) << c.what;
    EXPECT_EQ(stop.lines, lines) << c.what;
  }
}

}  // namespace
