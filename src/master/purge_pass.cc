#include "master/purge_pass.h"

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/clock.h"
#include "host/host_error.h"
#include "screen/live_totals.h"
#include "screen/stop.h"
#include "master/data_file_stops.h"
#include "master/rotation.h"

namespace {

// 1 when the record stays, else 0. Both tests are made and joined without
// a branch, so that a check, which only counts, pays no mispredicted branch
// on a mix of kept and deleted records.
inline int64_t Retained(const MasterRecord& record, const DateCutoff& cutoff) {
  uint32_t code4;
  std::memcpy(&code4, record.code, sizeof code4);
  uint32_t zeros4;
  std::memcpy(&zeros4, "0000", sizeof zeros4);
  int64_t occupied = ((code4 ^ zeros4) | static_cast<uint32_t>(record.code[4] ^ '0')) != 0 ? 1 : 0;
  return occupied & (DatedTodayOrLater(record.date, cutoff) ? 1 : 0);
}

// What a check counts of `count` records: those that stay. The records are
// walked without a branch or a call: each date field is compared as
// DateOrder's number (its separators left out), and what its bytes are is
// gathered over the buffer, so that only a buffer holding a field that is
// not six digits is counted again, record by record. (A 1 GiB master cached
// on ext4, paired runs against `cat`: 1.05 to 1.07, against 1.11 to 1.15
// with a branch and a call a record; 20 instructions a record, was 36.)
int64_t RetainedAmong(const MasterRecord* records, int64_t count, const DateCutoff& cutoff) {
  // DateOrder's number with its separators' bytes 0, not '0'.
  constexpr uint64_t kDigitBytes = 0xFFFF'FFFF'00FF'FF00, kSeparatorZeros = 0x0000'0000'3000'0030;
  const uint64_t first = cutoff.first - kSeparatorZeros;
  const uint64_t span = cutoff.span;
  // The code "00000" read in eight bytes, the three after it masked off.
  constexpr uint64_t kCodeBytes =
      std::endian::native == std::endian::little ? 0x0000'00FF'FFFF'FFFF : 0xFFFF'FFFF'FF00'0000;
  uint64_t zeros8;
  std::memcpy(&zeros8, "00000\0\0\0", sizeof zeros8);
  zeros8 &= kCodeBytes;
  // A byte is a digit when its top nibble is 3 and stays 3 with 6 added: no
  // byte of any field has a bit of 0xC0 or, with 6 added, of 0x40, and
  // every one has both bits of 0x30. (A byte that carries into the next
  // with 6 added has a bit of 0xC0 itself.)
  uint64_t anyBits = 0, everyBits = ~uint64_t{0}, anyBitsPlus6 = 0;
  int64_t kept = 0;
  const char* end = reinterpret_cast<const char*>(records + count);
  // Four records a turn: the loop's own step and test are otherwise a
  // fifth of its work.
#pragma GCC unroll 4
  for (const char* record = reinterpret_cast<const char*>(records); record != end;
       record += kRecordBytes) {
    uint64_t code8;
    std::memcpy(&code8, record + offsetof(MasterRecord, code), sizeof code8);
    uint64_t date8;
    std::memcpy(&date8, record + offsetof(MasterRecord, date), sizeof date8);
    if constexpr (std::endian::native == std::endian::little) date8 = __builtin_bswap64(date8);
    uint64_t order = std::rotr(date8, 16) & kDigitBytes;
    anyBits |= order;
    everyBits &= order;
    anyBitsPlus6 |= order + 0x0606'0606'0606'0606;
    int64_t occupied = (code8 & kCodeBytes) != zeros8 ? 1 : 0;
    kept += occupied & (order - first < span ? 1 : 0);
  }
  uint64_t notDigits = (anyBits & 0xC0C0'C0C0'C0C0'C0C0) | (anyBitsPlus6 & 0x4040'4040'4040'4040) |
                       (~everyBits & 0x3030'3030'3030'3030);
  bool digits = (notDigits & kDigitBytes) == 0;
  if (digits) [[likely]]
    return kept;
  kept = 0;
  for (int64_t i = 0; i < count; ++i) kept += Retained(records[i], cutoff);
  return kept;
}

}  // namespace

FullDate TakeToday() { return TodayFromSystemDate(SystemDate()); }

PurgeTotals RunPurgePass(PurgeRun& run, RecordFile& input, RecordFile* output,
                         const FullDate& today) {
  DateCutoff cutoff = CutoffOf(today);
  // A check leaves the host's cache as it found it; a purge drops the
  // backup, which it deletes, behind it.
  CacheTrail trail{input.file, output == nullptr};
  PurgeTotals totals;
  std::string reason;
  // The input record of the first retained record that the new master's
  // buffer holds unwritten; 0 when it holds none.
  int64_t heldFrom = 0;
  LiveTotals live(run.screen);
  // The pass's rate, for the grace of another program's open (a length
  // that cannot be read leaves no rest that could fit in it).
  FileStamp stamp;
  run.pass = {std::chrono::steady_clock::now(), 0,
              StampOf(input.file, &stamp, &reason) ? stamp.length : INT64_MAX};
  int64_t n = 1;  // the first record of the input's buffer
  for (int64_t count;; n += count) {
    run.pass.done = (n - 1) * kRecordBytes;
    StopIfDisturbed(run, input, output);
    live.Show({n - 1, totals.deleted, totals.retained});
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
          WriteOutNewMaster(run, input, *output);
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
  totals.processed = n - 1;
  return totals;
}
