#include "master/date_key.h"

#include <string>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where MakeDateKey starts reading: past the leading blanks.
size_t FirstNonBlank(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return i;
}

}  // namespace

DateKey MakeDateKey(std::string_view text6) {
  DateKey key = 0;
  for (size_t i = FirstNonBlank(text6); i < text6.size() && IsDigit(text6[i]); ++i)
    key = key * 10 + (text6[i] - '0');
  return key;
}

FullDate TodayFromSystemDate(std::string_view mmddyyyy) {
  auto number = [&](size_t at, size_t width) {
    int value = 0;
    for (size_t i = at; i < at + width && i < mmddyyyy.size() && IsDigit(mmddyyyy[i]); ++i)
      value = value * 10 + (mmddyyyy[i] - '0');
    return value;
  };
  return FullDate{number(6, 4), number(0, 2), number(3, 2)};
}

std::optional<FullDate> RecordDate(const char (&date)[8], int todayYear) {
  // Year from characters 7-8, month from 1-2, day from 4-5.
  int twoDigitYear, month, day;
  auto pair = [&](int at) { return (date[at] - '0') * 10 + (date[at + 1] - '0'); };
  if (IsDigit(date[6]) && IsDigit(date[7]) && IsDigit(date[0]) && IsDigit(date[1]) &&
      IsDigit(date[3]) && IsDigit(date[4])) {
    // Six digits, as nearly every record has: the key's three pairs, read
    // without the key's search for where its digits start and end.
    twoDigitYear = pair(6), month = pair(0), day = pair(3);
  } else {
    const char text6[6] = {date[6], date[7], date[0], date[1], date[3], date[4]};
    std::string_view key6(text6, 6);
    size_t start = FirstNonBlank(key6);
    if (start == key6.size() || !IsDigit(key6[start])) return std::nullopt;
    DateKey key = MakeDateKey(key6);
    twoDigitYear = key / 10000, month = key / 100 % 100, day = key % 100;
  }
  int earliest = todayYear - 50;
  int year = earliest + ((twoDigitYear - earliest) % 100 + 100) % 100;
  return FullDate{year, month, day};
}

DateCutoff CutoffOf(const FullDate& today) {
  auto fieldOf = [](int yearDigits, int month, int day) {
    char field[8];
    auto put = [&](int at, int value) {
      field[at] = static_cast<char>('0' + value / 10);
      field[at + 1] = static_cast<char>('0' + value % 10);
    };
    put(0, month), field[2] = '-', put(3, day), field[5] = '-', put(6, yearDigits);
    return DateOrder(field);
  };
  int yearDigits = (today.year % 100 + 100) % 100;
  DateCutoff cutoff;
  cutoff.today = today;
  cutoff.first = fieldOf(yearDigits, today.month, today.day);
  // Unsigned, so that a range that wraps past 99 is one comparison too.
  cutoff.span = fieldOf((yearDigits + 50) % 100, 0, 0) - cutoff.first;
  return cutoff;
}
