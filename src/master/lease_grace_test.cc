/*
 * Runs a table of timings through FinishesWithinGrace, covering the exact boundary, slow passes,
 * late looks, an unusable break time and a pass that has done nothing yet.
 */
#include "master/lease_grace.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// At the boundary, 21.5 s for half the bytes leaves 21.5 s more; with 1 s of room, doubled, that
// is exactly 45 s and passes, while 21.6 s gives 45.2 s and fails. With nothing left to read, the
// room alone still needs 2 s, so 1.9 s remaining is refused.
TEST(LeaseGraceTest, TheRestMustFitInHalfTheTimeLeft) {
  constexpr int64_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    // Milliseconds hold the table's whole seconds and its fractions alike, and widen to the
    // nanoseconds of GraceFigures without loss.
    milliseconds sinceNotice, breakTime, passTime;
    int64_t done, left;
    bool goOn;
  } cases[] = {
      {"the default break time, a fast pass half done", milliseconds(100), seconds(45), seconds(1),
       100 * kMiB, 100 * kMiB, true},
      {"the rest and the room exactly half the time left", seconds(0), seconds(45),
       milliseconds(21'500), 100 * kMiB, 100 * kMiB, true},
      {"a little more than half", seconds(0), seconds(45), milliseconds(21'600), 100 * kMiB,
       100 * kMiB, false},
      {"a slow pass with most of the backup left", milliseconds(100), seconds(45), seconds(10),
       10 * kMiB, 100 * kMiB, false},
      {"the same pass seen late: the notice long ago", seconds(42), seconds(45), seconds(1),
       100 * kMiB, 100 * kMiB, false},
      {"the pass done, the flush and the delete left", seconds(40), seconds(45), seconds(5),
       200 * kMiB, 0, true},
      {"the pass done, the break time nearly out", milliseconds(43'100), seconds(45), seconds(5),
       200 * kMiB, 0, false},
      {"paused past the break time", seconds(50), seconds(45), seconds(1), 100 * kMiB, 100 * kMiB,
       false},
      {"a break time of one second leaves no room", seconds(0), seconds(1), milliseconds(1),
       100 * kMiB, 0, false},
      {"a break time that could not be read", seconds(0), seconds(0), milliseconds(1), 100 * kMiB,
       0, false},
      {"nothing done yet, the notice just come: decided a buffer on", milliseconds(1), seconds(45),
       milliseconds(0), 0, 200 * kMiB, true},
      {"nothing done yet and the break time nearly out", seconds(44), seconds(45), seconds(44), 0,
       200 * kMiB, false},
  };
  for (const Case& c : cases) {
    // Filled by position, so the order must stay that of the fields in GraceFigures.
    GraceFigures figures{c.sinceNotice, c.breakTime, c.passTime, c.done, c.left};
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(FinishesWithinGrace(figures), c.goOn)
        << c.name << ": " << c.sinceNotice.count() << " ms since the notice, break time "
        << c.breakTime.count() << " ms, " << c.done << " bytes done in " << c.passTime.count()
        << " ms, " << c.left << " left";
  }
}

}  // namespace
