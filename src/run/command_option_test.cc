#include "run/command_option.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandTailTest, BlanksAroundTheNameAreDroppedAndTheRestKept) {
  struct Case {
    std::string hostText;
    std::string tail;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"SWAPWELL.CFG", "SWAPWELL.CFG"},
      {"  padded.cfg  ", "padded.cfg"},
      {"A.CFG B", "A.CFG B"},
      {"two  blanks", "two  blanks"},
      {"Mixed.Cfg", "Mixed.Cfg"},
      {"\"C:\\MY DATA\\A.CFG\" ", "\"C:\\MY DATA\\A.CFG\""},  // quotes are part of the name
  };
  for (const auto& c : cases)
    EXPECT_EQ(CommandTail(c.hostText), c.tail) << "'" << c.hostText << "'";
}

// Each first word asks for its row of kRunModes, and --application-stopped
// for the purge without a lease where none is granted; the rest of the tail
// names the configuration. Any other tail names it whole.
TEST(RequestOfTest, TheFirstWordAsksForAModeOrThePurgesHold) {
  struct Case {
    std::string tail;
    std::string mode;  // as the last line names it
    Hold hold;
    std::string configName;
  } cases[] = {
      {"SWAPWELL.CFG", "purge", Hold::kLeased, "SWAPWELL.CFG"},
      {"", "purge", Hold::kLeased, ""},
      {"--check SWAPWELL.CFG", "check", Hold::kLeased, "SWAPWELL.CFG"},
      {"--check", "check", Hold::kLeased, ""},
      {"--recover   A.CFG B", "recovery", Hold::kLeased, "A.CFG B"},
      {"--application-stopped SWAPWELL.CFG", "purge", Hold::kLeasedWhereGranted, "SWAPWELL.CFG"},
      {"--application-stopped", "purge", Hold::kLeasedWhereGranted, ""},
      {"--Check SWAPWELL.CFG", "purge", Hold::kLeased, "--Check SWAPWELL.CFG"},
      {"--check--check", "purge", Hold::kLeased, "--check--check"},
      {"./--check", "purge", Hold::kLeased, "./--check"},
  };
  for (const Case& c : cases) {
    RunRequest request = RequestOf(c.tail);
    ASSERT_NE(request.mode, nullptr) << "'" << c.tail << "'";
    EXPECT_EQ(request.mode->name, c.mode) << "'" << c.tail << "'";
    EXPECT_EQ(request.hold, c.hold) << "'" << c.tail << "'";
    EXPECT_EQ(request.configName, c.configName) << "'" << c.tail << "'";
  }
}

}  // namespace
