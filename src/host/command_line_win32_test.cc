/*
 * Runs TextAfterProgramName on whole command lines, as text, without starting a process.
 */
#include "host/command_line_win32.h"

#include <gtest/gtest.h>

namespace {

// The unclosed quote keeps every later blank inside the name, so nothing is left over. The quotes
// around `MY FILE.CFG` come after the name and therefore stay, and the two bytes of the UTF-8
// letter must come through unchanged.
TEST(CommandLineTest, TheTextAfterTheProgramsNameAsTyped) {
  struct Case {
    std::string commandLine;
    std::string text;
  } cases[] = {
      {"swapwell-purge SWAPWELL.CFG", "SWAPWELL.CFG"},
      {"swapwell-purge", ""},
      {"swapwell-purge   ", ""},
      {"swapwell-purge \t A.CFG B  ", "A.CFG B  "},  // trailing blanks: CommandTail's
      {"\"C:\\Program Files\\Swapwell\\swapwell-purge.exe\" C:\\DATA\\A.CFG", "C:\\DATA\\A.CFG"},
      {"\"C:\\Program Files\\swapwell-purge.exe\"", ""},
      {"C:\\\"Program Files\"\\swapwell-purge.exe A.CFG", "A.CFG"},  // quotes inside the name
      {"swapwell-purge \"MY FILE.CFG\"", "\"MY FILE.CFG\""},         // kept as typed
      {"swapwell-purge two  blanks", "two  blanks"},
      {"swapwell-purge\tA.CFG", "A.CFG"},
      {"\"unclosed quote A.CFG", ""},
      {"swapwell-purge D\xC3\x84TEN.CFG", "D\xC3\x84TEN.CFG"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TextAfterProgramName(c.commandLine), c.text) << c.commandLine;
}

}  // namespace
