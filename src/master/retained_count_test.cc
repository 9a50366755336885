#include "master/retained_count.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const CountWay kWays[] = {CountWay::kScalar, CountWay::kPairs, CountWay::kFours};
const char* const kWayNames[] = {"scalar", "pairs", "fours"};

MasterRecord RecordOf(const char* code, const std::string& date) {
  MasterRecord record;
  std::memset(&record, 'x', sizeof record);
  std::memcpy(record.code, code, kCodeWidth);
  std::memcpy(record.date, date.data(), kDateWidth);
  return record;
}

int64_t RecordByRecord(const std::vector<MasterRecord>& records, const DateCutoff& cutoff) {
  int64_t kept = 0;
  for (const MasterRecord& record : records) kept += Retained(record, cutoff);
  return kept;
}

std::string FieldOf(int month, int day, int year) {
  auto two = [](int value) { return (value % 100 + 100) % 100; };
  char field[16];
  std::snprintf(field, sizeof field, "%02d-%02d-%02d", two(month), two(day), two(year));
  return field;
}

// Every way, over fields of six digits around today and around the first
// day that goes again 50 years on, in buffers of every length a way's
// turn and its last records can leave, for todays whose range of years
// wraps past 99 and ones whose range does not.
TEST(RetainedCountTest, EveryWayCountsAsTheRecordsOneByOne) {
  const FullDate todays[] = {{2026, 12, 22}, {2049, 12, 31}, {2050, 1, 1}, {2075, 6, 15},
                             {2099, 12, 31}, {2000, 1, 1},   {1999, 0, 0}, {2024, 99, 99}};
  const char* codes[] = {"00000", "12345", "0000 ", "00001", "10000", "     "};
  for (const FullDate& today : todays) {
    DateCutoff cutoff = CutoffOf(today);
    std::vector<std::string> fields;
    for (int years : {-51, -50, -49, -1, 0, 1, 48, 49, 50, 51}) {
      for (int monthDays : {-1, 0, 1}) {
        int year = today.year + years;
        fields.push_back(FieldOf(today.month, today.day + monthDays, year));
        fields.push_back(FieldOf(today.month + monthDays, today.day, year));
        fields.push_back(FieldOf(0, 0, year));
        fields.push_back(FieldOf(99, 99, year));
      }
    }
    std::vector<MasterRecord> records;
    for (size_t i = 0; i < fields.size() * 3; ++i)
      records.push_back(RecordOf(codes[i % std::size(codes)], fields[i % fields.size()]));
    for (size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5},
                          size_t{7}, size_t{8}, size_t{9}, records.size()}) {
      std::vector<MasterRecord> buffer(records.end() - static_cast<ptrdiff_t>(length),
                                       records.end());
      for (size_t way = 0; way < std::size(kWays); ++way) {
        if (!HasCountWay(kWays[way])) continue;
        EXPECT_EQ(RetainedAmongBy(kWays[way], buffer.data(), static_cast<int64_t>(length), cutoff),
                  RecordByRecord(buffer, cutoff))
            << kWayNames[way] << ", today " << today.year << "-" << today.month << "-" << today.day
            << ", " << length << " records";
      }
    }
  }
}

// A byte just outside the digits, or a digit with a high bit set, in each
// place of one field among fields of six digits, in each record of a
// buffer (each lane of a vector way's turn and its last records): every
// way must count the field as the purge reads it. The separators' places
// are never read.
TEST(RetainedCountTest, EveryWayFindsAFieldThatIsNotSixDigits) {
  const char strays[] = {'/',    ':',    ' ',    '\0',   '\x7F', '\x70', '\x80',
                         '\xB0', '\xB9', '\xBA', '\xC0', '\xFA', '\xFF', '5'};
  DateCutoff cutoff = CutoffOf(FullDate{2026, 12, 22});
  for (const char* digits : {"12-22-26", "12-21-26", "01-01-60", "12-31-99"}) {
    for (int place = 0; place < 8; ++place) {
      for (char stray : strays) {
        std::string field = digits;
        field[static_cast<size_t>(place)] = stray;
        for (size_t at = 0; at < 9; ++at) {
          std::vector<MasterRecord> buffer;
          for (size_t i = 0; i < 9; ++i)
            buffer.push_back(RecordOf("12345", i == at      ? field
                                               : i % 2 != 0 ? "12-23-26"
                                                            : "12-21-26"));
          for (size_t way = 0; way < std::size(kWays); ++way) {
            if (!HasCountWay(kWays[way])) continue;
            EXPECT_EQ(RetainedAmongBy(kWays[way], buffer.data(), 9, cutoff),
                      RecordByRecord(buffer, cutoff))
                << kWayNames[way] << ", field '" << field << "' (byte " << place << " is 0x"
                << std::hex << (static_cast<int>(stray) & 0xFF) << std::dec << ") in record "
                << at + 1 << " of 9";
          }
        }
      }
    }
  }
}

}  // namespace
