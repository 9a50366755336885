#include "screen/run_moment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// The manual's DESCRIPTION names the moments as the program's table does,
// with what each name holds: a row added to the table, or a holding
// changed, fails here until the manual says it too.
TEST(RunMomentTest, TheManualNamesEachMomentAndWhatTheNamesHold) {
  std::ifstream file(SWAPWELL_MANUAL);
  ASSERT_TRUE(file) << SWAPWELL_MANUAL;
  std::stringstream manual;
  manual << file.rdbuf();
  for (const MomentRow& row : kLifecycle) {
    std::string entry = ".I \"" + std::string(row.name) + "\"\n\\fB\\%SWAPWELL.DAT\\fR holds " +
                        std::string(row.masterHolds) + ", \\fB\\%SWAPWELL.BAK\\fR " +
                        std::string(row.backupHolds) + ".\n";
    EXPECT_NE(manual.str().find(entry), std::string::npos) << "the manual lacks:\n" << entry;
  }
}

}  // namespace
