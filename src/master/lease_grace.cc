/*
 * Scales the pass's time so far to the bytes left, adds the fixed room, and accepts only if twice
 * that sum fits the time left.
 */
#include "master/lease_grace.h"

bool FinishesWithinGrace(const GraceFigures& figures) {
  using Seconds = std::chrono::duration<double>;
  double timeLeft = Seconds(figures.breakTime - figures.sinceNotice).count();
  double rest = 0;
  if (figures.left > 0 && figures.done > 0)
    rest = Seconds(figures.passTime).count() * static_cast<double>(figures.left) /
           static_cast<double>(figures.done);
  return 2 * (rest + Seconds(kFlushAndDeleteRoom).count()) <= timeLeft;
}
