#include "screen/screen_text.h"

#include <gtest/gtest.h>

namespace {

std::string ShownAs(std::string_view text) {
  std::string utf8;
  for (char32_t c : ToScreenCharacters(text)) AppendUtf8(c, &utf8);
  return utf8;
}

TEST(ScreenTextTest, HostNamesStayUtf8AndTheSystemsOwnBytesAreCodePage437) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"SWAPWELL.CFG", "SWAPWELL.CFG"},
      {"Donn\xC3\xA9"
       "es.cfg",
       "Donn\xC3\xA9"
       "es.cfg"},  // UTF-8 name kept
      {"\xE6\x97\xA5\xE6\x9C\xAC.cfg", "\xE6\x97\xA5\xE6\x9C\xAC.cfg"},
      {"\xC9\xCD\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97"},  // frame
      {"\xC8\xCD\xBC\xBA", "\xE2\x95\x9A\xE2\x95\x90\xE2\x95\x9D\xE2\x95\x91"},
      {"caf\x82.cfg", "caf\xC3\xA9.cfg"},            // an old name in code page 437
      {"\xC0\xAF", "\xE2\x94\x94\xC2\xBB"},          // overlong UTF-8 is no UTF-8
      {"\xED\xA0\x80", "\xCF\x86\xC3\xA1\xC3\x87"},  // nor is a surrogate
      // Control characters never reach the terminal as such.
      {"a\x1b[2Jb", "a\xE2\x86\x90[2Jb"},
      {"tab\there", "tab\xE2\x97\x8Bhere"},
      {std::string("nul\0", 4), "nul "},
      {"del\x7F", "del\xE2\x8C\x82"},
      {"c1\xC2\x9B"
       "2J",
       "c1\xE2\x94\xAC\xC2\xA2"
       "2J"},  // UTF-8 C1 CSI: read as 437
  };
  for (const Case& c : cases) EXPECT_EQ(ShownAs(c.text), c.shown) << "text: " << c.text;
}

TEST(ScreenTextTest, EncodesEveryUtf8Length) {
  std::string utf8;
  for (char32_t c : {U'A', U'\u00E9', U'\u2554', U'\U0001F600'}) AppendUtf8(c, &utf8);
  EXPECT_EQ(utf8, "A\xC3\xA9\xE2\x95\x94\xF0\x9F\x98\x80");
}

}  // namespace
