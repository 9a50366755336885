/*
 * Checks that both names are the directory's text with the file name appended.
 */
#include "config/data_file_names.h"

#include <gtest/gtest.h>

namespace {

// The relative directory, the network share and the lone backslash show that the text is neither
// parsed nor normalised, and the directories need not exist.
TEST(DataFileNamesTest, EachFileIsNamedInTheDirectoryAsWritten) {
  struct Case {
    std::string dataDirectory, master, backup;
  } cases[] = {
      {"C:\\DATA\\", "C:\\DATA\\SWAPWELL.DAT", "C:\\DATA\\SWAPWELL.BAK"},
      {"DATA\\", "DATA\\SWAPWELL.DAT", "DATA\\SWAPWELL.BAK"},
      {"\\\\SERVER\\SWAP\\", "\\\\SERVER\\SWAP\\SWAPWELL.DAT", "\\\\SERVER\\SWAP\\SWAPWELL.BAK"},
      {"C:\\MY DATA\\", "C:\\MY DATA\\SWAPWELL.DAT", "C:\\MY DATA\\SWAPWELL.BAK"},
      {"\\", "\\SWAPWELL.DAT", "\\SWAPWELL.BAK"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MasterFileName(c.dataDirectory), c.master) << c.dataDirectory;
    EXPECT_EQ(BackupFileName(c.dataDirectory), c.backup) << c.dataDirectory;
  }
}

}  // namespace
