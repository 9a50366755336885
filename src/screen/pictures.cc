/*
 * Draws the banner, the status line and the totals at fixed places on the screen. Nothing is
 * flushed here: the caller decides when the drawing is shown. The colour set last carries over
 * from one picture to the next.
 */
#include "screen/pictures.h"

namespace {

// Code page 437 frame characters.
constexpr char kTopLeft = '\xC9', kTopRight = '\xBB', kBottomLeft = '\xC8', kBottomRight = '\xBC',
               kHorizontal = '\xCD', kVertical = '\xBA';

// 79 characters, not 80: written with its line end, a frame line fills a row
// without the cursor wrapping.
std::string FrameLine(char left, char fill, char right) {
  return left + std::string(77, fill) + right;
}

void WriteLineAt(ConsoleScreen& screen, int row, int column, Colour colour,
                 const std::string& text) {
  screen.SetColour(colour);
  screen.Locate(row, column);
  screen.WriteLine(text);
}

// The labels passed in are padded to 25 characters, so from column 25 they end at column 49 and
// the number's sign position falls on column 50.
void ShowCount(ConsoleScreen& screen, int row, const char* label, int64_t count) {
  screen.Locate(row, 25);
  screen.SetColour(Colour::kYellow);
  screen.Write(label);
  screen.SetColour(Colour::kBrightWhite);
  screen.WriteLine(FormatCount(count));
}

}  // namespace

void ShowBanner(ConsoleScreen& screen, const std::string& date, const std::string& time) {
  screen.Clear();
  screen.SetColour(Colour::kLightGreen);
  screen.WriteLine(FrameLine(kTopLeft, kHorizontal, kTopRight));
  screen.WriteLine(FrameLine(kVertical, ' ', kVertical));
  screen.WriteLine(FrameLine(kVertical, ' ', kVertical));
  screen.WriteLine(FrameLine(kBottomLeft, kHorizontal, kBottomRight));
  // The texts go over the finished frame. A line end erases nothing, so the right border in column
  // 79 survives.
  WriteLineAt(screen, 2, 3, Colour::kLightCyan, date);
  WriteLineAt(screen, 2, 20, Colour::kLightRed, "Swapwell master file purge utility");
  WriteLineAt(screen, 2, 70, Colour::kLightCyan, time);
  // Must stay the last text drawn: ShowStatusLine sets no colour and takes over this yellow.
  WriteLineAt(screen, 3, 35, Colour::kYellow, "v" SWAPWELL_VERSION);
}

void ShowStatusLine(ConsoleScreen& screen, StatusLine line) {
  screen.Locate(11, 18);
  screen.WriteLine(line.text);
}

void ShowTotals(ConsoleScreen& screen, const PurgeTotals& totals) {
  ShowCount(screen, 12, "Total records processed: ", totals.processed);
  ShowCount(screen, 13, "Total records deleted:   ", totals.deleted);
  ShowCount(screen, 14, "Total records retained:  ", totals.retained);
  screen.Locate(15, 1);
  screen.WriteLine("");
}

std::string FormatCount(int64_t count) {
  // Appended rather than "-" + digits: g++ 12 at -O3 takes a literal put
  // before a string for an overlapping copy (-Wrestrict), wrongly.
  std::string shown(1, count < 0 ? '-' : ' ');
  // Negated as unsigned because the lowest int64_t has no positive counterpart:
  // -9223372036854775808 becomes 9223372036854775808 without overflow.
  if (count < 0) return shown.append(std::to_string(-static_cast<uint64_t>(count)));
  return shown.append(std::to_string(count));
}
