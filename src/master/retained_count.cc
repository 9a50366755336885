#include "master/retained_count.h"

#include <bit>
#include <cstddef>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define SWAPWELL_COUNT_PAIRS 1
#if !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define SWAPWELL_COUNT_FOURS 1
#endif
#endif

namespace {

// DateOrder's number with its separators' bytes 0, not '0'.
constexpr uint64_t kDigitBytes = 0xFFFF'FFFF'00FF'FF00, kSeparatorZeros = 0x0000'0000'3000'0030;

// Record by record, the purge's own way: for a buffer with a date field
// that is not six digits.
int64_t RetainedOneByOne(const MasterRecord* records, int64_t count, const DateCutoff& cutoff) {
  int64_t kept = 0;
  for (int64_t i = 0; i < count; ++i) kept += Retained(records[i], cutoff);
  return kept;
}

// Without a branch or a call a record: each date field is compared as
// DateOrder's number (its separators left out), and what its bytes are is
// gathered over the buffer, so that only a buffer holding a field that is
// not six digits is counted again, record by record.
int64_t RetainedByScalar(const MasterRecord* records, int64_t count, const DateCutoff& cutoff) {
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
  return RetainedOneByOne(records, count, cutoff);
}

#ifdef SWAPWELL_COUNT_PAIRS

// The vector ways hold in each 64-bit lane one record's fields, the date's
// bytes turned into DateOrder's number (separators 0) as the scalar way
// turns them. Where all six bytes are digits that number is below 2^62, so
// its difference from today's or from the limit's (the first day of the
// year 50 years on) has the sign of the comparison; a record stays when it
// is not before today and before the limit, or, where the range wraps past
// 99, when it is either. Whether every field is six digits is told by the
// lowest and the highest byte in each place over the buffer.
struct LaneCutoff {
  uint64_t first = 0;  // today, separators 0
  uint64_t limit = 0;  // the first date that goes again, 50 years on
  bool wraps = false;
};

LaneCutoff LaneCutoffOf(const DateCutoff& cutoff) {
  LaneCutoff lanes;
  lanes.first = cutoff.first - kSeparatorZeros;
  lanes.limit = lanes.first + cutoff.span;
  lanes.wraps = lanes.limit < lanes.first;
  return lanes;
}

// True when each date byte (not the separators) of every lane of `lowest`
// and `highest`, `lanes` lanes of 8 bytes, lies from '0' to '9'.
bool AllDigits(const unsigned char* lowest, const unsigned char* highest, int lanes) {
  bool digits = true;
  for (int i = 0; i < lanes * 8; ++i) {
    if (i % 8 == 2 || i % 8 == 5) continue;
    digits = digits && lowest[i] >= '0' && highest[i] <= '9';
  }
  return digits;
}

// The compiler's vectors of `kLanes` 64-bit lanes, and the same bits as
// 16-bit and 8-bit elements.
template <int kLanes>
struct Lanes;
template <>
struct Lanes<2> {
  typedef uint64_t Words __attribute__((vector_size(16)));
  typedef uint16_t Halves __attribute__((vector_size(16)));
  typedef uint8_t Bytes __attribute__((vector_size(16)));
};
template <>
struct Lanes<4> {
  typedef uint64_t Words __attribute__((vector_size(32)));
  typedef uint16_t Halves __attribute__((vector_size(32)));
  typedef uint8_t Bytes __attribute__((vector_size(32)));
};

// The 8 bytes at `at` and those a record on, a lane each (through a
// pointer: a 256-bit vector is no value to return where the caller's target
// may lack it).
template <int kLanes, typename Words>
[[gnu::always_inline]] inline void LoadLanes(const char* at, Words* words) {
  for (int lane = 0; lane < kLanes; ++lane) {
    uint64_t word;
    std::memcpy(&word, at + lane * kRecordBytes, sizeof word);
    (*words)[lane] = word;
  }
}

// `kLanes` records a turn, a 64-bit lane each, in the compiler's vectors
// (128 bits for two lanes; 256 for four, in a caller whose target has
// them); the last records, fewer than a turn, by the scalar way.
template <int kLanes, bool kWraps>
[[gnu::always_inline]] inline int64_t RetainedByLanes(const MasterRecord* records, int64_t count,
                                                      const LaneCutoff& lanes,
                                                      const DateCutoff& cutoff) {
  using Words = typename Lanes<kLanes>::Words;
  using Halves = typename Lanes<kLanes>::Halves;
  using Bytes = typename Lanes<kLanes>::Bytes;
  constexpr ptrdiff_t kDate = offsetof(MasterRecord, date), kCode = offsetof(MasterRecord, code);
  const Words first = Words{} + lanes.first, limit = Words{} + lanes.limit;
  const Words zeros = Words{} + 0x0000'0030'3030'3030;  // "00000" and 3 bytes off
  Bytes lowest = Bytes{} + 0xFF, highest = Bytes{};
  Words kept = Words{};
  const char* record = reinterpret_cast<const char*>(records);
  const char* end = record + count / kLanes * kLanes * kRecordBytes;
  for (; record != end; record += kLanes * kRecordBytes) {
    Words dates, code;
    LoadLanes<kLanes>(record + kDate, &dates);
    LoadLanes<kLanes>(record + kCode, &code);
    Bytes date = reinterpret_cast<Bytes>(dates);
    lowest = date < lowest ? date : lowest;
    highest = date > highest ? date : highest;
    // M M s D D s Y Y, bytes swapped in each pair, then the pairs put in
    // DateOrder's order: s D D s M M Y Y from the lowest byte up.
    Halves pairs = reinterpret_cast<Halves>(date);
    Halves swapped = pairs << 8 | pairs >> 8;
    Halves ordered;
    for (int lane = 0; lane < kLanes; ++lane) {
      ordered[4 * lane] = swapped[4 * lane + 2];
      ordered[4 * lane + 1] = swapped[4 * lane + 1];
      ordered[4 * lane + 2] = swapped[4 * lane];
      ordered[4 * lane + 3] = swapped[4 * lane + 3];
    }
    Words order = reinterpret_cast<Words>(ordered) & kDigitBytes;
    Words beforeToday = order - first, beforeLimit = order - limit;
    // Occupied: the code's bytes less "00000" are not all 0, so 0 less them
    // is negative.
    Words occupied = Words{} - ((code ^ zeros) & 0x0000'00FF'FFFF'FFFF);
    Words stays =
        kWraps ? ~(~beforeLimit & beforeToday) & occupied : ~beforeToday & beforeLimit & occupied;
    kept += stays >> 63;
  }
  unsigned char low[8 * kLanes], high[8 * kLanes];
  std::memcpy(low, &lowest, sizeof low);
  std::memcpy(high, &highest, sizeof high);
  if (!AllDigits(low, high, count >= kLanes ? kLanes : 0)) [[unlikely]]
    return RetainedOneByOne(records, count, cutoff);
  int64_t total = 0;
  for (int lane = 0; lane < kLanes; ++lane) total += static_cast<int64_t>(kept[lane]);
  int64_t rest = count % kLanes;
  if (rest != 0) total += RetainedByScalar(records + count - rest, rest, cutoff);
  return total;
}

int64_t RetainedByPairs(const MasterRecord* records, int64_t count, const DateCutoff& cutoff) {
  LaneCutoff lanes = LaneCutoffOf(cutoff);
  return lanes.wraps ? RetainedByLanes<2, true>(records, count, lanes, cutoff)
                     : RetainedByLanes<2, false>(records, count, lanes, cutoff);
}

#endif

#ifdef SWAPWELL_COUNT_FOURS

__attribute__((target("avx2"))) int64_t RetainedByFours(const MasterRecord* records, int64_t count,
                                                        const DateCutoff& cutoff) {
  LaneCutoff lanes = LaneCutoffOf(cutoff);
  return lanes.wraps ? RetainedByLanes<4, true>(records, count, lanes, cutoff)
                     : RetainedByLanes<4, false>(records, count, lanes, cutoff);
}

#endif

}  // namespace

bool HasCountWay(CountWay way) {
  if (way == CountWay::kFours) {
#ifdef SWAPWELL_COUNT_FOURS
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
  }
#ifdef SWAPWELL_COUNT_PAIRS
  return true;
#else
  return way == CountWay::kScalar;
#endif
}

int64_t RetainedAmongBy(CountWay way, const MasterRecord* records, int64_t count,
                        const DateCutoff& cutoff) {
#ifdef SWAPWELL_COUNT_FOURS
  if (way == CountWay::kFours) return RetainedByFours(records, count, cutoff);
#endif
#ifdef SWAPWELL_COUNT_PAIRS
  if (way == CountWay::kPairs) return RetainedByPairs(records, count, cutoff);
#endif
  return RetainedByScalar(records, count, cutoff);
}

// The fours where the processor has them, else the pairs, else the plain
// way: the wider the vector, the fewer instructions a record, and the
// count is then a small part of a check beside the copy of the master into
// its buffer (BENCHMARK.md).
int64_t RetainedAmong(const MasterRecord* records, int64_t count, const DateCutoff& cutoff) {
  static const CountWay kQuickest = HasCountWay(CountWay::kFours)   ? CountWay::kFours
                                    : HasCountWay(CountWay::kPairs) ? CountWay::kPairs
                                                                    : CountWay::kScalar;
  return RetainedAmongBy(kQuickest, records, count, cutoff);
}
