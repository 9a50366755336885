/*
 * Draws the pictures on a screen without a terminal and compares characters, colours and the
 * cursor with the expected layout. Most texts are read with a blank on either side, so that one
 * shifted or too long fails as well.
 */
#include "screen/pictures.h"

#include <gtest/gtest.h>

#include <climits>

#include "screen/screen_text.h"

namespace {

// Colours are the palette's own numbers: 10 light green, 11 light cyan, 12
// light red, 14 yellow, 15 bright white.

// The characters of row `row` from `column` on, `length` of them, as UTF-8.
std::string Text(const ConsoleScreen& screen, int row, int column, int length) {
  // Frame characters take several bytes in UTF-8, so `length` counts cells, not bytes of the
  // result.
  std::string utf8;
  for (int c = column; c < column + length; ++c) AppendUtf8(screen.Cell(row, c).character, &utf8);
  return utf8;
}

void ExpectColour(const ConsoleScreen& screen, int row, int column, int length, int colour) {
  for (int c = column; c < column + length; ++c)
    EXPECT_EQ(static_cast<int>(screen.Cell(row, c).colour), colour)
        << "row " << row << ", column " << c;
}

// The status line needs the banner first, for the cleared screen and for the yellow it is written
// in.
ConsoleScreen DrawnScreen() {
  ConsoleScreen screen(OutputKind::kNoTerminal);
  ShowBanner(screen, "12-22-2026", "03:04:05");
  ShowStatusLine(screen);
  return screen;
}

TEST(PicturesTest, BannerFrameDateTitleTimeAndVersion) {
  ConsoleScreen screen = DrawnScreen();
  std::string horizontal;
  for (int i = 0; i < 77; ++i) horizontal += "\u2550";
  // Corner, 77 lines and corner make 79 characters; the blank at the end shows that column 80
  // stays free.
  EXPECT_EQ(Text(screen, 1, 1, 80), "\u2554" + horizontal + "\u2557 ");
  EXPECT_EQ(Text(screen, 4, 1, 80), "\u255A" + horizontal + "\u255D ");
  for (int row : {2, 3}) {
    EXPECT_EQ(Text(screen, row, 1, 1), "\u2551");
    // Guards the border against the texts written into these rows after the frame.
    EXPECT_EQ(Text(screen, row, 79, 2), "\u2551 ") << "right border of row " << row;
    ExpectColour(screen, row, 79, 1, 10);
  }
  ExpectColour(screen, 1, 1, 79, 10);
  ExpectColour(screen, 4, 1, 79, 10);

  EXPECT_EQ(Text(screen, 2, 2, 12), " 12-22-2026 ");
  ExpectColour(screen, 2, 3, 10, 11);
  EXPECT_EQ(Text(screen, 2, 19, 36), " Swapwell master file purge utility ");
  ExpectColour(screen, 2, 20, 34, 12);
  EXPECT_EQ(Text(screen, 2, 69, 10), " 03:04:05 ");
  ExpectColour(screen, 2, 70, 8, 11);
  // Six cells hold a blank, the v, a version of three characters and a blank. A version of another
  // length needs this length and the 4 below changed.
  EXPECT_EQ(Text(screen, 3, 34, 6), " v" SWAPWELL_VERSION " ");
  ExpectColour(screen, 3, 35, 4, 14);
}

TEST(PicturesTest, StatusLineLeavesTheCursorWhereMessagesBeginInYellow) {
  ConsoleScreen screen = DrawnScreen();
  EXPECT_EQ(Text(screen, 11, 17, 41), " Daily Swapwell purge process running... ");
  ExpectColour(screen, 11, 18, 39, 14);
  EXPECT_EQ(screen.Row(), 12);
  EXPECT_EQ(screen.Column(), 1);
  EXPECT_EQ(screen.CurrentColour(), Colour::kYellow);
  // Row 11 is left out because it holds the status line; row 12 must still be empty for the first
  // message.
  for (int row : {5, 6, 7, 8, 9, 10, 12}) EXPECT_EQ(Text(screen, row, 1, 80), std::string(80, ' '));
}

TEST(PicturesTest, TotalsLineUpTheirSignPositionsAtColumn50) {
  ConsoleScreen screen = DrawnScreen();
  ShowTotals(screen, PurgeTotals{40000, 0, 40000});
  // 31 cells are the label's 25, the sign position and five digits; the zero count below needs 27.
  EXPECT_EQ(Text(screen, 12, 25, 31), "Total records processed:  40000");
  EXPECT_EQ(Text(screen, 13, 25, 27), "Total records deleted:    0");
  EXPECT_EQ(Text(screen, 14, 25, 31), "Total records retained:   40000");
  for (int row : {12, 13, 14}) {
    ExpectColour(screen, row, 25, 25, 14);
    // Two cells, the sign position and the first digit, are there for every count, even 0.
    ExpectColour(screen, row, 50, 2, 15);
  }
  EXPECT_EQ(screen.Row(), 16);
  EXPECT_EQ(screen.Column(), 1);
  EXPECT_EQ(screen.CurrentColour(), Colour::kBrightWhite);
}

TEST(PicturesTest, CountsHaveASignPositionAndNoLeadingZeros) {
  struct Case {
    int64_t count;
    std::string shown;
  } cases[] = {
      {0, " 0"},
      {42, " 42"},
      {-42, "-42"},
      {32767, " 32767"},
      {32768, " 32768"},
      {LLONG_MAX, " 9223372036854775807"},
      {LLONG_MIN, "-9223372036854775808"},
  };
  // The two extremes matter most: the lowest value cannot be negated as a signed number, and both
  // must keep all 19 digits.
  for (const Case& c : cases) EXPECT_EQ(FormatCount(c.count), c.shown) << c.count;
}

}  // namespace
