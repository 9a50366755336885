#include "master/date_key.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(DateKeyTest, SixCharactersReadAsADecimalNumber) {
  struct Case {
    std::string text6;
    DateKey key;
  } cases[] = {
      {"890307", 890307}, {"901130", 901130}, {"000115", 115},
      {"991231", 991231}, {"891345", 891345}, {"      ", 0},
      {"  0115", 115},    {"ab0307", 0},      {"89 307", 89},
      {"8903x7", 8903},   {"-90307", 0},      {"999999", 999999},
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
      {"12-31-76", 2026, FullDate{1976, 12, 31}},   // today - 50
      {"01-01-75", 2026, FullDate{2075, 1, 1}},     // today + 49
      {"01-15-00", 1999, FullDate{2000, 1, 15}},    // not a year early
      {"12-31-99", 2001, FullDate{1999, 12, 31}},
      {"12-31-49", 1999, FullDate{1949, 12, 31}},   // 1999 - 50
      {"12-31-48", 1999, FullDate{2048, 12, 31}},   // 1999 + 49
      {"13-45-89", 2026, FullDate{1989, 13, 45}},   // no calendar date: its numbers
      {"03/07/89", 2026, FullDate{1989, 3, 7}},     // separators are never read
      {"        ", 2026, std::nullopt},
      {"xx-xx-xx", 2026, std::nullopt},
      {"03-07-  ", 2026, FullDate{2000, 3, 7}},     // key 307
  };
  for (const auto& c : cases) EXPECT_EQ(DateOf(c.field, c.todayYear), c.date) << c.field << " in " << c.todayYear;
}

TEST(DateKeyTest, TodayComesFromTheSystemDate) {
  EXPECT_EQ(TodayFromSystemDate("11-30-1990"), (FullDate{1990, 11, 30}));
  EXPECT_EQ(TodayFromSystemDate("12-22-2026"), (FullDate{2026, 12, 22}));
}

}  // namespace
