#include "screen/pictures.h"

namespace {

enum Colour {
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kYellow = 14,
  kBrightWhite = 15,
};

// Code page 437 frame characters.
constexpr char kTopLeft = '\xC9', kTopRight = '\xBB', kBottomLeft = '\xC8',
               kBottomRight = '\xBC', kHorizontal = '\xCD', kVertical = '\xBA';

// 79 characters, not 80: written with its line end, a frame line fills a row
// without the cursor wrapping.
std::string FrameLine(char left, char fill, char right) {
  return left + std::string(77, fill) + right;
}

void ShowCount(ConsoleScreen& screen, int row, const char* label, int64_t count) {
  screen.Locate(row, 25);
  screen.SetColour(kYellow);
  screen.Write(label);
  screen.SetColour(kBrightWhite);
  screen.WriteLine(FormatCount(count));
}

}  // namespace

void ShowBanner(ConsoleScreen& screen, const std::string& date, const std::string& time) {
  screen.Clear();
  screen.SetColour(kLightGreen);
  screen.WriteLine(FrameLine(kTopLeft, kHorizontal, kTopRight));
  screen.WriteLine(FrameLine(kVertical, ' ', kVertical));
  screen.WriteLine(FrameLine(kVertical, ' ', kVertical));
  screen.WriteLine(FrameLine(kBottomLeft, kHorizontal, kBottomRight));
  screen.SetColour(kLightCyan);
  screen.Locate(2, 3);
  screen.WriteLine(date);
  screen.SetColour(kLightRed);
  screen.Locate(2, 20);
  screen.WriteLine("Swapwell master file purge utility");
  screen.SetColour(kLightCyan);
  screen.Locate(2, 70);
  screen.WriteLine(time);
  screen.SetColour(kYellow);
  screen.Locate(3, 35);
  screen.WriteLine("v1.5");
}

void ShowStatusLine(ConsoleScreen& screen) {
  screen.Locate(11, 18);
  screen.WriteLine("Daily Swapwell purge process running...");
  screen.Flush();
}

void ShowTotals(ConsoleScreen& screen, const PurgeTotals& totals) {
  ShowCount(screen, 12, "Total records processed: ", totals.processed);
  ShowCount(screen, 13, "Total records deleted:   ", totals.deleted);
  ShowCount(screen, 14, "Total records retained:  ", totals.retained);
  screen.Locate(15, 1);
  screen.WriteLine("");
}

std::string FormatCount(int64_t count) {
  if (count < 0) return "-" + std::to_string(-static_cast<uint64_t>(count));
  return " " + std::to_string(count);
}
