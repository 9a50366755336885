#include "master/date_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

TEST(DateKeyTest, SixCharactersReadAsADecimalNumber) {
  struct Case {
    std::string text6;
    DateKey key;
  } cases[] = {
      {"890307", 890307}, {"901130", 901130}, {"000115", 115}, {"991231", 991231},
      {"891345", 891345}, {"      ", 0},      {"  0115", 115}, {"ab0307", 0},
      {"89 307", 89},     {"8903x7", 8903},   {"-90307", 0},   {"999999", 999999},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeDateKey(c.text6), c.key) << "'" << c.text6 << "'";
}

std::optional<FullDate> DateOf(const char* field, int todayYear) {
  char date[8];
  std::memcpy(date, field, 8);
  return RecordDate(date, todayYear);
}

TEST(DateKeyTest, TwoDigitYearsFallInTheHundredYearsAroundToday) {
  struct Case {
    const char* field;
    int todayYear;
    std::optional<FullDate> date;
  } cases[] = {
      {"03-07-89", 2026, FullDate{1989, 3, 7}},
      {"12-31-76", 2026, FullDate{1976, 12, 31}},  // today - 50
      {"01-01-75", 2026, FullDate{2075, 1, 1}},    // today + 49
      {"01-15-00", 1999, FullDate{2000, 1, 15}},   // not a year early
      {"12-31-99", 2001, FullDate{1999, 12, 31}},
      {"12-31-49", 1999, FullDate{1949, 12, 31}},  // 1999 - 50
      {"12-31-48", 1999, FullDate{2048, 12, 31}},  // 1999 + 49
      {"13-45-89", 2026, FullDate{1989, 13, 45}},  // no calendar date: its numbers
      {"03/07/89", 2026, FullDate{1989, 3, 7}},    // separators are never read
      {"        ", 2026, std::nullopt},
      {"xx-xx-xx", 2026, std::nullopt},
      {"03-07-  ", 2026, FullDate{2000, 3, 7}},  // key 307
  };
  for (const auto& c : cases)
    EXPECT_EQ(DateOf(c.field, c.todayYear), c.date) << c.field << " in " << c.todayYear;
}

TEST(DateKeyTest, TodayComesFromTheSystemDate) {
  EXPECT_EQ(TodayFromSystemDate("11-30-1990"), (FullDate{1990, 11, 30}));
  EXPECT_EQ(TodayFromSystemDate("12-22-2026"), (FullDate{2026, 12, 22}));
}

// What the pass decided before the date test was worked out once per run.
bool StaysByRecordDate(const char (&date)[8], const FullDate& today) {
  std::optional<FullDate> full = RecordDate(date, today.year);
  return full && *full >= today;
}

std::string Shown(const char (&date)[8]) {
  std::string shown;
  for (char c : date) {
    unsigned byte = static_cast<unsigned char>(c);
    shown += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : "\\x" + std::to_string(byte);
  }
  return "'" + shown + "'";
}

// The fast test and RecordDate agree on `date`; false (and a failure that
// names both) when they do not.
bool Agree(const char (&date)[8], const FullDate& today) {
  bool fast = DatedTodayOrLater(date, CutoffOf(today));
  if (fast == StaysByRecordDate(date, today)) return true;
  ADD_FAILURE() << Shown(date) << " in " << today.year << "-" << today.month << "-" << today.day
                << ": the fast test says " << (fast ? "stays" : "goes");
  return false;
}

TEST(DateKeyTest, TheFastTestAgreesWithRecordDateOnTheFuzzersCorpus) {
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SWAPWELL_DATE_KEY_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 18) continue;
    char date[8];
    std::memcpy(date, bytes.data() + 10, 8);
    SCOPED_TRACE(entry.path().filename().string());
    Agree(date, TodayFromSystemDate(bytes.substr(0, 10)));
    ++inputs;
  }
  EXPECT_GT(inputs, 0) << "no input in " << SWAPWELL_DATE_KEY_CORPUS;
}

TEST(DateKeyTest, TheFastTestAgreesWithRecordDateAroundTheWindow) {
  // Todays whose window wraps past 99 and ones whose does not, at its
  // turning points, with today's month and day at their extremes.
  const FullDate todays[] = {{2026, 12, 22}, {1999, 12, 31}, {2000, 1, 1},  {2049, 6, 15},
                             {2050, 1, 1},   {2051, 12, 31}, {2099, 0, 0},  {2100, 99, 99},
                             {0, 1, 1},      {50, 7, 4},     {9999, 12, 31}};
  for (const FullDate& today : todays) {
    // Every two-digit year, with days just before, on and after today's,
    // and the extremes of a field's month and day.
    for (int year = 0; year < 100; ++year) {
      const int monthDays[][2] = {{today.month, today.day},
                                  {today.month, today.day - 1},
                                  {today.month, today.day + 1},
                                  {today.month - 1, 99},
                                  {today.month + 1, 0},
                                  {0, 0},
                                  {99, 99},
                                  {13, 45}};
      for (const auto& [month, day] : monthDays) {
        if (month < 0 || month > 99 || day < 0 || day > 99) continue;
        auto digit = [](int value) { return static_cast<char>('0' + value); };
        const char date[8] = {digit(month / 10), digit(month % 10), '-',
                              digit(day / 10),   digit(day % 10),   '-',
                              digit(year / 10),  digit(year % 10)};
        if (!Agree(date, today)) break;
      }
    }
  }

  // Every field of these bytes where the key is read: digits at both ends
  // of their range, the bytes just outside it, blanks, letters and bytes
  // whose adding up carries; the separators never count.
  const char bytes[] = {'0', '1', '9', '/', ':', ' ', 'x', '\xFF'};
  constexpr int kKinds = sizeof bytes;
  const int places[] = {6, 7, 0, 1, 3, 4};
  int disagreements = 0;
  for (const FullDate& today : {FullDate{2026, 12, 22}, FullDate{2050, 1, 1}}) {
    for (int pick = 0; pick < kKinds * kKinds * kKinds * kKinds * kKinds * kKinds; ++pick) {
      char date[8] = {'0', '0', "-\xFF"[pick % 2], '0', '0', '/', '0', '0'};
      for (int place = 0, rest = pick; place < 6; ++place, rest /= kKinds)
        date[places[place]] = bytes[rest % kKinds];
      if (!Agree(date, today) && ++disagreements == 10) return;
    }
  }
}

}  // namespace
