/*
 * Limits how often the totals panel is redrawn: counts that arrive before the due time are
 * dropped, so a caller may report as often as it likes.
 */
#include "screen/live_totals.h"

#include "screen/pictures.h"

namespace {

constexpr std::chrono::milliseconds kFirstRedraw{500};
constexpr std::chrono::milliseconds kBetweenRedraws{200};

}  // namespace

LiveTotals::LiveTotals(ConsoleScreen& screen)
    : screen(screen), next(std::chrono::steady_clock::now() + kFirstRedraw) {}

void LiveTotals::Show(const PurgeTotals& soFar) {
  if (!screen.Drawn()) return;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  if (now < next) return;
  // Counted from this redraw, so a late call is not followed by a burst of them.
  next = now + kBetweenRedraws;
  ShowTotals(screen, soFar);
  screen.Flush();
}
