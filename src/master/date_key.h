#pragma once

#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

// A date key: six characters of year, month and day read as the number
// YYMMDD (0 to 999999). Leading blanks are skipped, then decimal digits are
// read up to the first other character; no digits give 0. So "890307" is
// 890307 and "  0115" is 115.
using DateKey = int32_t;
DateKey MakeDateKey(std::string_view text6);

// A date compared as year, month and day numbers, in that order. A record's
// month and day need not form a calendar date: 13-45-89 compares by its
// numbers like any other.
struct FullDate {
  int year = 0;
  int month = 0;
  int day = 0;
  auto operator<=>(const FullDate&) const = default;
};

// Today from the system date MM-DD-YYYY.
FullDate TodayFromSystemDate(std::string_view mmddyyyy);

// A record's date field (MM?DD?YY) as a full date. Its two-digit year is the
// one year ending in those digits from todayYear - 50 to todayYear + 49
// (today 2026: 76-99 are 1976-1999, 00-75 are 2000-2075). Empty when the
// field holds no digits where the key is read.
std::optional<FullDate> RecordDate(const char (&date)[8], int todayYear);

// The test of a record's date against today, worked out once per run into
// what the field's raw bytes are compared with. The eight bytes MM?DD?YY,
// read as one number with the year's digits first, then the month's, then
// the day's (the separators masked), order as the dates they spell when all
// six are digits; the dates that stay are then the ones from today up to
// the first day of the year 50 years on, one range of those numbers (that
// wraps past 99 when today's two-digit year is 50 or more).
struct DateCutoff {
  FullDate today;
  uint64_t first = 0;  // today in that form
  uint64_t span = 0;   // from today to the first date of the year 50 years on
};

// `today` as TodayFromSystemDate gives it (month and day 0 to 99).
DateCutoff CutoffOf(const FullDate& today);

// The field as one number: year, month and day digits from the most
// significant byte down, each separator read as '0'.
inline uint64_t DateOrder(const char* date) {
  uint64_t bytes;
  std::memcpy(&bytes, date, sizeof bytes);
  if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap64(bytes);
  // M M s D D s Y Y from the top, turned to Y Y M M s D D s.
  return (std::rotr(bytes, 16) & 0xFFFF'FFFF'00FF'FF00) | 0x0000'0000'3000'0030;
}

// True when a record with that date field stays: RecordDate(date,
// today.year) is today or later. A field that is not six digits where the
// date is read takes RecordDate's own way.
inline bool DatedTodayOrLater(const char (&date)[8], const DateCutoff& cutoff) {
  uint64_t order = DateOrder(date);
  // Each byte is a digit when it is 0x30 to 0x3F and still below 0x40 with
  // 6 added.
  constexpr uint64_t kHighNibbles = 0xF0F0'F0F0'F0F0'F0F0, kThrees = 0x3030'3030'3030'3030;
  bool digits = (order & kHighNibbles) == kThrees &&
                ((order + 0x0606'0606'0606'0606) & kHighNibbles) == kThrees;
  if (digits) [[likely]]
    return order - cutoff.first < cutoff.span;
  std::optional<FullDate> full = RecordDate(date, cutoff.today.year);
  return full && *full >= cutoff.today;
}
