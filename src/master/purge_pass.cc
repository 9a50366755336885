#include "master/purge_pass.h"

#include <cstring>

#include "host/clock.h"
#include "host/host_error.h"
#include "screen/live_totals.h"
#include "screen/stop.h"
#include "master/rotation.h"

namespace {

bool IsRetained(const MasterRecord& record, const FullDate& todayKey) {
  if (std::memcmp(record.code, "00000", kCodeWidth) == 0) return false;
  std::optional<FullDate> date = RecordDate(record.date, todayKey.year);
  return date && *date >= todayKey;
}

}  // namespace

FullDate TakeTodayKey() { return TodayFromSystemDate(SystemDate()); }

PurgeTotals RunPurgePass(ConsoleScreen& screen, RecordFile& input, RecordFile* output,
                         const FullDate& todayKey) {
  // Only a pass that writes has renamed the master.
  StopLines note;
  if (output != nullptr) note.push_back(OldRecordsNote(input.writtenPath));
  PurgeTotals totals;
  const MasterRecord* record;
  std::string reason;
  LiveTotals live(screen);
  int64_t n = 1;
  for (;; ++n) {
    if ((n - 1) % kBufferRecords == 0) {
      StopIfDisturbed(screen, input, output);
      live.Show({n - 1, totals.deleted, totals.retained});
    }
    RecordRead read = ReadRecord(input, n, &record, &reason);
    if (read == RecordRead::kEnd) break;
    if (read == RecordRead::kFailed || read == RecordRead::kPartRecord) {
      StopLines report = {HostError("reading record " + std::to_string(n) + " of",
                                    input.writtenPath, reason)};
      report.insert(report.end(), note.begin(), note.end());
      FailureStop(screen, report);
    }
    if (!IsRetained(*record, todayKey)) {
      ++totals.deleted;
      continue;
    }
    ++totals.retained;
    if (output == nullptr) continue;
    if (!BufferHasRoom(*output)) WriteOutNewMaster(screen, input, *output);
    AppendRecord(*output, *record);
  }
  totals.processed = n - 1;
  return totals;
}
