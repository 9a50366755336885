/*
 * Checks, from a table of argument lists, that separate arguments become one trimmed name.
 */
#include "run/command_tail.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CommandTailTest, ArgumentsJoinIntoOneName) {
  struct Case {
    std::vector<const char*> arguments;
    std::string tail;
  } cases[] = {
      {{}, ""},
      {{"SWAPWELL.CFG"}, "SWAPWELL.CFG"},
      {{"A.CFG", "B"}, "A.CFG B"},
      {{"  padded.cfg  "}, "padded.cfg"},
      {{"", "  "}, ""},
      {{"Mixed.Cfg"}, "Mixed.Cfg"},
      {{"two  blanks"}, "two  blanks"},
  };
  for (const auto& c : cases) {
    // The program's name comes first, as in a real argv, and must not show up in the expected
    // tail.
    std::vector<const char*> argv = {"swapwell-purge"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(CommandTail(static_cast<int>(argv.size()), argv.data()), c.tail) << "'" << c.tail << "'";
  }
}

}  // namespace
