// Reads the first 18 bytes of each input as a system date as the clock gives
// it (MM-DD-YYYY) followed by a record's date field (MM?DD?YY), and checks
// today's date, the field's key and the date placed around today's year
// against the rules in master/date_key.h, and the pass's fast test of the
// field against RecordDate.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "master/date_key.h"

namespace {

constexpr size_t kSystemDateWidth = 10;
constexpr size_t kFieldWidth = 8;

void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "date key: %s\n", what);
  std::abort();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSystemDateWidth + kFieldWidth) return 0;
  std::string_view systemDate(reinterpret_cast<const char*>(data), kSystemDateWidth);
  char field[kFieldWidth];
  std::memcpy(field, data + kSystemDateWidth, kFieldWidth);

  FullDate today = TodayFromSystemDate(systemDate);
  Require(today.year >= 0 && today.year <= 9999 && today.month >= 0 && today.month <= 99 &&
              today.day >= 0 && today.day <= 99,
          "today's numbers wider than their digits");

  // The key of the field: year, month and day characters in that order.
  const char key6[6] = {field[6], field[7], field[0], field[1], field[3], field[4]};
  std::string_view text6(key6, 6);
  DateKey key = MakeDateKey(text6);
  Require(key >= 0 && key <= 999999, "a key outside 0..999999");
  size_t start = 0;
  while (start < text6.size() && text6[start] == ' ') ++start;
  size_t end = start;
  while (end < text6.size() && IsDigit(text6[end])) ++end;
  DateKey digits = 0;
  std::from_chars(text6.data() + start, text6.data() + end, digits);
  Require(key == digits, "a key that is not the digits after the blanks");

  std::optional<FullDate> date = RecordDate(field, today.year);
  Require(date.has_value() == (end > start), "a date without digits, or digits without a date");
  Require(DatedTodayOrLater(field, CutoffOf(today)) == (date && *date >= today),
          "the fast test and RecordDate disagree on whether the record stays");
  if (!date) return 0;
  Require(date->year >= today.year - 50 && date->year <= today.year + 49,
          "a year outside today - 50 .. today + 49");
  Require((date->year % 100 + 100) % 100 == key / 10000, "a year that does not end in the key's");
  Require(date->month == key / 100 % 100 && date->day == key % 100,
          "a month or day that is not the key's");
  return 0;
}
