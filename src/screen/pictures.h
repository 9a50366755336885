#pragma once

#include <cstdint>
#include <string>

#include "screen/console_screen.h"
#include "screen/purge_totals.h"

// The fixed pictures of a run.

// Clears the screen; the green double-line frame in rows 1-4, columns 1-79,
// the date (cyan) at row 2 column 3, the title (red) at column 20, the time
// (cyan) at column 70, the version (yellow) at row 3 column 35. Leaves the
// colour yellow.
void ShowBanner(ConsoleScreen& screen, const std::string& date, const std::string& time);

// The status line at row 11, column 18, saying what the run does; the
// cursor then stands at row 12, column 1, where every later message
// begins. Each mode of the run has its own.
struct StatusLine {
  const char* text;
  static const StatusLine kPurge, kCheck, kRecovery;
};
inline constexpr StatusLine StatusLine::kPurge{"Daily Swapwell purge process running..."};
inline constexpr StatusLine StatusLine::kCheck{
    "Daily Swapwell purge check - no file is changed..."};
inline constexpr StatusLine StatusLine::kRecovery{"Daily Swapwell purge recovery running..."};
void ShowStatusLine(ConsoleScreen& screen, StatusLine line = StatusLine::kPurge);

// The three counts in rows 12-14 (labels yellow from column 25, numbers
// bright white from column 50), then an empty line: the cursor ends at row
// 16, column 1.
void ShowTotals(ConsoleScreen& screen, const PurgeTotals& totals);

// A count as shown: a sign position (a blank, or "-" below zero) and the
// digits without leading zeros. 42 is " 42".
std::string FormatCount(int64_t count);
