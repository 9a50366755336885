#include "master/purge_pass.h"

#include <gtest/gtest.h>

#include "testing/purge_fixture.h"
#include "testing/stop_catcher.h"

namespace {

const FullDate kToday{2026, 12, 22};

// Runs the pass over `input` with today fixed; returns the totals and the
// new master's bytes. A pass with no output (the check's, which counts by
// its own loop) must give the same totals.
PurgeTotals Purge(const std::string& input, std::string* output) {
  TempDir dir;
  WriteBytes(dir.File("SWAPWELL.BAK"), input);
  WriteBytes(dir.File("SWAPWELL.DAT"), "");
  RecordFile backup = OpenRecords(dir.File("SWAPWELL.BAK"), OpenMode::kReadOnly);
  RecordFile master = OpenRecords(dir.File("SWAPWELL.DAT"), OpenMode::kReadWrite);
  std::string reason;
  CaughtRun caught;
  PurgeRun& run = caught.run;
  HeldFiles held;
  PurgeTotals totals = RunPurgePass(run, backup, &master, &held, kToday);
  EXPECT_TRUE(CloseRecordFile(master, &reason));
  EXPECT_TRUE(CloseRecordFile(backup, &reason));
  *output = ReadBytes(dir.File("SWAPWELL.DAT"));

  RecordFile checked = OpenRecords(dir.File("SWAPWELL.BAK"), OpenMode::kReadOnly);
  PurgeTotals counted = RunPurgePass(run, checked, nullptr, nullptr, kToday);
  EXPECT_TRUE(CloseRecordFile(checked, &reason));
  EXPECT_EQ(counted.processed, totals.processed);
  EXPECT_EQ(counted.deleted, totals.deleted);
  EXPECT_EQ(counted.retained, totals.retained);
  return totals;
}

std::string EveryByteValue() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

TEST(PurgePassTest, DropsVacantAndExpiredRecordsAndCopiesTheRestByteForByte) {
  struct Case {
    Row row;
    bool retained;
  } cases[] = {
      {{"00000", "12-31-60"}, false},  // vacant, whatever its date
      {{"00000", "        "}, false},
      {{"0000 ", "12-31-60"}, true},  // four zeros and a blank: not vacant
      {{"     ", "12-31-60"}, true},
      {{"12345", "        "}, false},  // no date at all
      {{"12345", "xx-xx-xx"}, false},
      {{"12345", "12-21-26"}, false},  // yesterday
      {{"12345", "12-22-26"}, true},   // today stays
      {{"12345", "12-23-26"}, true},   // tomorrow
      {{"12345", "01-01-76"}, false},  // 1976: the window's first year
      {{"12345", "12-31-75"}, true},   // 2075: its last year
      {{"12345", "12-31-99"}, false},  // 1999 is long past
      {{"12345", "13-45-89"}, false},  // 1989 by its numbers
      {{"12345", "13-45-26"}, true},   // month 13 of 2026 is after December 22
      {{"12345", "12/22/26"}, true},   // separators are never read
      {{"54321", "01-01-60", EveryByteValue()}, true},
      {{"54321", "01-01-60", std::string("\x1A\r\n\0 EOF marks are data", 23)}, true},
  };
  std::vector<Row> rows;
  std::string expected;
  int64_t retained = 0;
  for (const Case& c : cases) {
    rows.push_back(c.row);
    if (c.retained) {
      expected += RecordBytes(RecordOf(c.row));
      ++retained;
    }
  }
  std::string output;
  PurgeTotals totals = Purge(MasterOf(rows), &output);
  EXPECT_EQ(totals.processed, static_cast<int64_t>(rows.size()));
  EXPECT_EQ(totals.retained, retained);
  EXPECT_EQ(totals.deleted, totals.processed - totals.retained);
  EXPECT_EQ(output, expected);

  // Record by record, so that a failure names the row.
  for (const Case& c : cases) {
    std::string one;
    Purge(MasterOf({c.row}), &one);
    EXPECT_EQ(!one.empty(), c.retained)
        << "code '" << c.row.code << "' date '" << c.row.date << "'";
  }
}

TEST(PurgePassTest, ACheckCountsAFieldThatIsNotSixDigitsAsThePurgeDoes) {
  // One byte just outside the digits, or a digit with a high bit set, in
  // each place of the field, among records whose fields are all digits:
  // the check's count must find it and agree with the purge.
  const char strays[] = {'/', ':', '?', ' ', '\0', '\x70', '\xB0', '\xB9', '\xFA'};
  for (const char* digits : {"12-22-26", "01-01-60"}) {
    for (int place : {0, 1, 3, 4, 6, 7}) {
      for (char stray : strays) {
        std::string date = digits;
        date[place] = stray;
        SCOPED_TRACE("date field '" + date + "'");
        std::string output;
        Purge(MasterOf({{"12345", "12-23-26"}, {"12345", date}, {"12345", "12-21-26"}}), &output);
      }
    }
  }
}

TEST(PurgePassTest, EmptyAndAllVacantInputsGiveAnEmptyMaster) {
  std::string output = "not written";
  PurgeTotals totals = Purge("", &output);
  EXPECT_EQ(totals.processed + totals.deleted + totals.retained, 0);
  EXPECT_EQ(output, "");

  totals = Purge(MasterOf({{"00000", "12-31-60"}, {"00000", "01-01-61"}}), &output);
  EXPECT_EQ(totals.processed, 2);
  EXPECT_EQ(totals.deleted, 2);
  EXPECT_EQ(output, "");
}

TEST(PurgePassTest, KeepsOrderAcrossManyBufferFulls) {
  // More than 32,767 records, and runs of kept and dropped records that
  // straddle the buffers' edges, one of them longer than a buffer.
  std::vector<Row> rows;
  std::string expected;
  for (int i = 0; i < 40000; ++i) {
    bool keep = (i / 7) % 3 != 0 || (i >= 10000 && i < 15000);
    Row row{keep ? std::to_string(10000 + i % 9000) : "00000", "01-01-60",
            "record " + std::to_string(i)};
    rows.push_back(row);
    if (keep) expected += RecordBytes(RecordOf(row));
  }
  std::string output;
  PurgeTotals totals = Purge(MasterOf(rows), &output);
  EXPECT_EQ(totals.processed, 40000);
  EXPECT_EQ(totals.retained * static_cast<int64_t>(kRecordLength),
            static_cast<int64_t>(expected.size()));
  EXPECT_TRUE(output == expected);
}

}  // namespace
