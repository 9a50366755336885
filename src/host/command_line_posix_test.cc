/*
 * Hands argument lists to HostCommandText behind a program name and compares the joined text.
 */
#include "host/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// An empty argument still gets its separator: nothing, the joining blank and an argument of two
// blanks make three blanks.
TEST(CommandLineTest, ArgumentsJoinWithSingleBlanks) {
  struct Case {
    std::vector<const char*> arguments;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{"SWAPWELL.CFG"}, "SWAPWELL.CFG"},
      {{"A.CFG", "B"}, "A.CFG B"},
      {{"", "  "}, "   "},
      {{"two  blanks"}, "two  blanks"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"swapwell-purge"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(HostCommandText(static_cast<int>(argv.size()), argv.data()), c.text)
        << "'" << c.text << "'";
  }
}

}  // namespace
