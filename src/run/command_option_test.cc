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

}  // namespace
