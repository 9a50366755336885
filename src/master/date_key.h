#pragma once

#include <compare>
#include <cstdint>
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
