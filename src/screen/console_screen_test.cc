/*
 * Checks the cursor, wrapping, scrolling and plain text of the screen by reading its cells back,
 * with no terminal involved. Each test starts from a cleared screen of its own.
 */
#include "screen/console_screen.h"

#include <gtest/gtest.h>

namespace {

std::string RowText(const ConsoleScreen& screen, int row) {
  std::string text;
  for (int c = 1; c <= kScreenColumns; ++c)
    text += static_cast<char>(screen.Cell(row, c).character);
  // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the result is an empty
  // string.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(ConsoleScreenTest, WriteKeepsTheCursorBehindTheTextAndWriteLineGoesToTheNextRow) {
  ConsoleScreen screen(OutputKind::kNoTerminal);
  screen.Clear();
  screen.SetColour(Colour::kYellow);
  screen.Locate(3, 10);
  screen.Write("abc");
  EXPECT_EQ(screen.Row(), 3);
  EXPECT_EQ(screen.Column(), 13);
  screen.WriteLine("de");
  EXPECT_EQ(screen.Row(), 4);
  EXPECT_EQ(screen.Column(), 1);
  EXPECT_EQ(RowText(screen, 3), "         abcde");
  EXPECT_EQ(screen.Cell(3, 14).colour, Colour::kYellow);
  // Locate only moves the cursor: the cells it skips keep the colour they had after Clear.
  EXPECT_EQ(screen.Cell(3, 9).colour, Colour::kTerminal);

  // A line end does not erase the rest of the row.
  screen.Locate(3, 1);
  screen.WriteLine("X");
  EXPECT_EQ(RowText(screen, 3), "X        abcde");
}

TEST(ConsoleScreenTest, LongTextWrapsAtColumn80AndTheScreenScrollsPastRow25) {
  ConsoleScreen screen(OutputKind::kNoTerminal);
  screen.Clear();
  screen.WriteLine("top");
  screen.Locate(24, 75);
  screen.Write("0123456789");  // columns 75-80, then row 25
  // Index 74 of the row's text is column 75, where the writing began.
  EXPECT_EQ(RowText(screen, 24).substr(74), "012345");
  EXPECT_EQ(RowText(screen, 25), "6789");

  screen.Locate(25, 1);
  // Four letters cover the "6789" already there, so nothing of it is left behind the new text.
  screen.WriteLine("last");  // leaves row 25: everything moves up a row
  EXPECT_EQ(RowText(screen, 24), "last");
  EXPECT_EQ(RowText(screen, 25), "");
  EXPECT_EQ(RowText(screen, 23).substr(74), "012345");
  EXPECT_EQ(screen.Row(), 25);
}

TEST(ConsoleScreenTest, AFullRowWrapsOnlyWhenMoreTextFollows) {
  ConsoleScreen screen(OutputKind::kNoTerminal);
  screen.Clear();
  screen.Locate(5, 1);
  // The 80th character leaves the column at 81 with the wrap still waiting; WriteLine then sets
  // column 1 and feeds one line.
  screen.WriteLine(std::string(80, '='));
  EXPECT_EQ(screen.Row(), 6);  // one line end, not two
  EXPECT_EQ(RowText(screen, 6), "");
}

TEST(ConsoleScreenTest, PlainRowsEndAtTheLastRowHoldingTextWithoutTrailingBlanks) {
  ConsoleScreen screen(OutputKind::kNoTerminal);
  screen.Clear();
  screen.Locate(2, 3);
  screen.WriteLine("date   ");
  screen.Locate(4, 5);
  screen.Write("x");
  screen.Locate(9, 1);
  // Empty text puts no character in row 9, so the plain rows still end at row 4.
  screen.WriteLine("");
  EXPECT_EQ(screen.PlainRows(), "\n  date\n\n    x\n");
}

}  // namespace
