#pragma once

#include <chrono>
#include <cstdint>

// The grace another program's open leaves a run. An open of a file the run
// holds under a lease waits until the run gives the lease up or the host's
// lease break time runs out (host/disk.h). A run that can finish first, with
// a wide margin, goes on: the open then completes on the complete new
// master (one of the backup, on the old master it asked for). One that
// cannot stops as it would have without the grace, and so does one whose
// break time nears its end: nothing is written into the new master once
// another program's open may have gone through.
//
// The estimate is the run's own rate so far: the time its passes over the
// old master have taken for the bytes they are done with, for the bytes
// the pass has left, and room for the flush and the delete after it. It must be at most half
// the time left before the break time runs out, counted from the earliest
// moment the host can have begun the break.

struct GraceFigures {
  std::chrono::nanoseconds sinceNotice;  // from the break's earliest moment to now
  std::chrono::nanoseconds breakTime;    // the host's lease break time
  std::chrono::nanoseconds passTime;     // since the pass began
  int64_t done = 0;                      // bytes of the backup the pass is done with
  int64_t left = 0;                      // bytes of it still to read
};

// Room for the flush of the new master, the delete of the backup and the
// release, beside the rest of the pass.
constexpr std::chrono::seconds kFlushAndDeleteRoom{1};

// True when the rest of the run fits in the grace: go on. Before the pass
// has done anything (its first look) there is no rate yet, and the rest of
// the pass counts as nothing: the run decides again a buffer on, and before
// every write.
bool FinishesWithinGrace(const GraceFigures& figures);
