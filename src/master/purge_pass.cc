#include "master/purge_pass.h"

#include <chrono>
#include <cstdint>

#include "host/clock.h"
#include "host/host_error.h"
#include "screen/live_totals.h"
#include "screen/stop.h"
#include "master/data_file_stops.h"
#include "master/held_files.h"
#include "master/retained_count.h"

FullDate TakeToday() { return TodayFromSystemDate(SystemDate()); }

PurgeTotals RunPurgePass(PurgeRun& run, RecordFile& input, RecordFile* output, HeldFiles* held,
                         const FullDate& today) {
  PurgeTotals totals;
  PassRecords(run, input, output, held, today, &totals);
  return totals;
}

void PassRecords(PurgeRun& run, RecordFile& input, RecordFile* output, HeldFiles* held,
                 const FullDate& today, PurgeTotals* counted) {
  DateCutoff cutoff = CutoffOf(today);
  // A check leaves the host's cache as it found it; a purge drops the old
  // master, which it deletes, behind it.
  CacheTrail trail{input.file, output == nullptr};
  PurgeTotals totals;
  std::string reason;
  // The input record of the first retained record that the new master's
  // buffer holds unwritten; 0 when it holds none.
  int64_t heldFrom = 0;
  LiveTotals live(run.screen);
  // The pass's rate, for the grace of another program's open (a length
  // that cannot be read leaves no rest that could fit in it).
  PassProgress unheld;
  PassProgress& pass = held != nullptr ? held->pass : unheld;
  BeginPass(pass, PickedLength(input));
  int64_t n = 1;  // the first record of the input's buffer
  for (int64_t count;; n += count) {
    PassAt(pass, (n - 1) * kRecordBytes);
    StopIfDisturbed(run, held, input, output);
    live.Show({counted->processed + n - 1, counted->deleted + totals.deleted,
               counted->retained + totals.retained});
    const MasterRecord* records;
    LookAheadOfReads(trail, (n - 1 + kBufferRecords) * kRecordBytes);
    RecordRead read = ReadRecords(input, n, &records, &count, &reason);
    if (read == RecordRead::kEnd) {
      // A check is done with the whole file (the backup goes with its delete).
      if (output == nullptr) DropCacheBehind(trail, INT64_MAX);
      break;
    }
    if (read == RecordRead::kFailed || read == RecordRead::kPartRecord) {
      FailureStop(run, {RecordReadError(n, input.writtenPath, reason)});
    }

    // Each run of retained records goes into the new master's buffer in one
    // copy, and the buffer is written out whenever it is full, once the
    // hold is verified.
    int64_t runStart = 0;
    auto keepRun = [&](int64_t runEnd) {
      const MasterRecord* kept = records + runStart;
      int64_t length = runEnd - runStart;
      totals.retained += length;
      for (int64_t put; output != nullptr && length > 0; kept += put, length -= put) {
        if (!BufferHasRoom(*output)) {
          WriteOutNewMaster(run, *held, input, *output);
          heldFrom = 0;
        }
        if (heldFrom == 0) heldFrom = n + (kept - records);
        put = AppendRecords(*output, kept, length);
      }
    };
    if (output == nullptr) {
      int64_t kept = RetainedAmong(records, count, cutoff);
      totals.retained += kept;
      totals.deleted += count - kept;
    } else {
      for (int64_t i = 0; i < count; ++i) {
        if (Retained(records[i], cutoff) != 0) continue;
        keepRun(i);
        ++totals.deleted;
        runStart = i + 1;
      }
      keepRun(count);
    }
    // The backup is done with up to the first record the new master has
    // yet to receive.
    int64_t done = heldFrom != 0 ? heldFrom - 1 : n + count - 1;
    DropCacheBehind(trail, done * kRecordBytes);
  }
  counted->processed += n - 1;
  counted->deleted += totals.deleted;
  counted->retained += totals.retained;
}
