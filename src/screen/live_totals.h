#pragma once

#include <chrono>

#include "screen/console_screen.h"
#include "screen/purge_totals.h"

// The totals panel kept up to date while a pass runs on a drawn screen, so
// that a long pass shows it is moving: first once the pass has run half a
// second, then at most five times a second. Plain output never shows it:
// its rows are the finished screen's.
struct LiveTotals {
  explicit LiveTotals(ConsoleScreen& screen);

  // The counts so far, drawn when it is time to.
  void Show(const PurgeTotals& soFar);

  ConsoleScreen& screen;
  std::chrono::steady_clock::time_point next;  // the earliest moment of the next redraw
};
