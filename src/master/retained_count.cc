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

// The 8 bytes at `at` and those a record on, in the two lanes.
inline __m128i TwoAt(const char* at) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + kRecordBytes)));
}

// Two records a turn; an odd last record is counted by the scalar way.
template <bool kWraps>
int64_t RetainedByPairs(const MasterRecord* records, int64_t count, const LaneCutoff& lanes,
                        const DateCutoff& cutoff) {
  constexpr ptrdiff_t kDate = offsetof(MasterRecord, date), kCode = offsetof(MasterRecord, code);
  const __m128i first = _mm_set1_epi64x(static_cast<long long>(lanes.first));
  const __m128i limit = _mm_set1_epi64x(static_cast<long long>(lanes.limit));
  const __m128i digitBytes = _mm_set1_epi64x(static_cast<long long>(kDigitBytes));
  const __m128i zeros = _mm_set1_epi64x(0x0000'0030'3030'3030);  // "00000" and 3 bytes off
  const __m128i codeBytes = _mm_set1_epi64x(0x0000'00FF'FFFF'FFFF);
  __m128i lowest = _mm_set1_epi8(-1), highest = _mm_setzero_si128(), kept = _mm_setzero_si128();
  const char* record = reinterpret_cast<const char*>(records);
  const char* end = record + count / 2 * 2 * kRecordBytes;
#pragma GCC unroll 2
  for (; record != end; record += 2 * kRecordBytes) {
    __m128i date = TwoAt(record + kDate);
    lowest = _mm_min_epu8(lowest, date);
    highest = _mm_max_epu8(highest, date);
    // M M s D D s Y Y, bytes swapped in each pair, then the pairs put in
    // DateOrder's order: s D D s M M Y Y from the lowest byte up.
    __m128i swapped = _mm_or_si128(_mm_slli_epi16(date, 8), _mm_srli_epi16(date, 8));
    __m128i order = _mm_and_si128(
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(swapped, 0b11'00'01'10), 0b11'00'01'10),
        digitBytes);
    __m128i beforeToday = _mm_sub_epi64(order, first), beforeLimit = _mm_sub_epi64(order, limit);
    // Occupied: the code's bytes less "00000" are not all 0, so 0 less them
    // is negative.
    __m128i occupied = _mm_sub_epi64(
        _mm_setzero_si128(), _mm_and_si128(_mm_xor_si128(TwoAt(record + kCode), zeros), codeBytes));
    __m128i stays = kWraps ? _mm_andnot_si128(_mm_andnot_si128(beforeLimit, beforeToday), occupied)
                           : _mm_and_si128(_mm_andnot_si128(beforeToday, beforeLimit), occupied);
    kept = _mm_add_epi64(kept, _mm_srli_epi64(stays, 63));
  }
  alignas(16) unsigned char low[16], high[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(low), lowest);
  _mm_store_si128(reinterpret_cast<__m128i*>(high), highest);
  if (!AllDigits(low, high, count >= 2 ? 2 : 0)) [[unlikely]]
    return RetainedOneByOne(records, count, cutoff);
  alignas(16) uint64_t both[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(both), kept);
  int64_t total = static_cast<int64_t>(both[0] + both[1]);
  if (count % 2 != 0) total += RetainedByScalar(records + count - 1, 1, cutoff);
  return total;
}

#endif

#ifdef SWAPWELL_COUNT_FOURS

// The 8 bytes at `at` and those one, two and three records on.
__attribute__((target("avx2"))) inline __m256i FourAt(const char* at) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(TwoAt(at)), TwoAt(at + 2 * kRecordBytes),
                                 1);
}

// The same, four records a turn; the last one to three by the pairs' way.
template <bool kWraps>
__attribute__((target("avx2"))) int64_t RetainedByFours(const MasterRecord* records, int64_t count,
                                                        const LaneCutoff& lanes,
                                                        const DateCutoff& cutoff) {
  constexpr ptrdiff_t kDate = offsetof(MasterRecord, date), kCode = offsetof(MasterRecord, code);
  const __m256i first = _mm256_set1_epi64x(static_cast<long long>(lanes.first));
  const __m256i limit = _mm256_set1_epi64x(static_cast<long long>(lanes.limit));
  const __m256i digitBytes = _mm256_set1_epi64x(static_cast<long long>(kDigitBytes));
  const __m256i zeros = _mm256_set1_epi64x(0x0000'0030'3030'3030);
  const __m256i codeBytes = _mm256_set1_epi64x(0x0000'00FF'FFFF'FFFF);
  __m256i lowest = _mm256_set1_epi8(-1), highest = _mm256_setzero_si256(),
          kept = _mm256_setzero_si256();
  const char* record = reinterpret_cast<const char*>(records);
  const char* end = record + count / 4 * 4 * kRecordBytes;
  for (; record != end; record += 4 * kRecordBytes) {
    __m256i date = FourAt(record + kDate);
    lowest = _mm256_min_epu8(lowest, date);
    highest = _mm256_max_epu8(highest, date);
    __m256i swapped = _mm256_or_si256(_mm256_slli_epi16(date, 8), _mm256_srli_epi16(date, 8));
    __m256i order = _mm256_and_si256(
        _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(swapped, 0b11'00'01'10), 0b11'00'01'10),
        digitBytes);
    __m256i beforeToday = _mm256_sub_epi64(order, first),
            beforeLimit = _mm256_sub_epi64(order, limit);
    __m256i occupied = _mm256_sub_epi64(
        _mm256_setzero_si256(),
        _mm256_and_si256(_mm256_xor_si256(FourAt(record + kCode), zeros), codeBytes));
    __m256i stays =
        kWraps ? _mm256_andnot_si256(_mm256_andnot_si256(beforeLimit, beforeToday), occupied)
               : _mm256_and_si256(_mm256_andnot_si256(beforeToday, beforeLimit), occupied);
    kept = _mm256_add_epi64(kept, _mm256_srli_epi64(stays, 63));
  }
  alignas(32) unsigned char low[32], high[32];
  _mm256_store_si256(reinterpret_cast<__m256i*>(low), lowest);
  _mm256_store_si256(reinterpret_cast<__m256i*>(high), highest);
  if (!AllDigits(low, high, count >= 4 ? 4 : 0)) [[unlikely]]
    return RetainedOneByOne(records, count, cutoff);
  alignas(32) uint64_t each[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(each), kept);
  int64_t total = static_cast<int64_t>(each[0] + each[1] + each[2] + each[3]);
  int64_t rest = count % 4;
  if (rest != 0) {
    const MasterRecord* tail = records + count - rest;
    total += lanes.wraps ? RetainedByPairs<true>(tail, rest, lanes, cutoff)
                         : RetainedByPairs<false>(tail, rest, lanes, cutoff);
  }
  return total;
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
  if (way == CountWay::kFours) {
    LaneCutoff lanes = LaneCutoffOf(cutoff);
    return lanes.wraps ? RetainedByFours<true>(records, count, lanes, cutoff)
                       : RetainedByFours<false>(records, count, lanes, cutoff);
  }
#endif
#ifdef SWAPWELL_COUNT_PAIRS
  if (way == CountWay::kPairs) {
    LaneCutoff lanes = LaneCutoffOf(cutoff);
    return lanes.wraps ? RetainedByPairs<true>(records, count, lanes, cutoff)
                       : RetainedByPairs<false>(records, count, lanes, cutoff);
  }
#endif
  return RetainedByScalar(records, count, cutoff);
}

// The fours where the processor has them, else the pairs, else the plain
// way. Over a 1 GiB master cached on ext4, each buffer counted just after
// the host copied it in, as the check counts it (25 passes, medians and
// quartiles): the plain way 19 instructions and 2.05 ns a record
// (1.86-2.12), the pairs 15 and 1.73 ns (1.64-1.88), the fours 9 and
// 1.33 ns (1.15-1.43), against about 25 ns a record for the copy itself.
// The whole check, in user space: 20.1 instructions a record before, 9.6
// with the fours. Paired against cat on that master (25 pairs, load 3 to
// 6): 0.988 and 1.000 of cat, was 1.085; the quartiles lie 5 to 10% either
// side, so the machine's load moves that figure more than the count does.
int64_t RetainedAmong(const MasterRecord* records, int64_t count, const DateCutoff& cutoff) {
  static const CountWay kQuickest = HasCountWay(CountWay::kFours)   ? CountWay::kFours
                                    : HasCountWay(CountWay::kPairs) ? CountWay::kPairs
                                                                    : CountWay::kScalar;
  return RetainedAmongBy(kQuickest, records, count, cutoff);
}
