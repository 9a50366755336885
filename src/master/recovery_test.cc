#include "master/recovery.h"

#include <gtest/gtest.h>

#include "testing/purge_fixture.h"

namespace {

// FirstRecordLacking of a master and a backup holding these bytes.
int64_t FirstRecordLacking(const std::string& masterBytes, const std::string& backupBytes) {
  TempDir dir;
  WriteBytes(dir.File("SWAPWELL.DAT"), masterBytes);
  WriteBytes(dir.File("SWAPWELL.BAK"), backupBytes);
  RecordFile master = OpenRecords(dir.File("SWAPWELL.DAT"), OpenMode::kReadOnly);
  RecordFile backup = OpenRecords(dir.File("SWAPWELL.BAK"), OpenMode::kReadOnly);
  ConsoleScreen screen(OutputKind::kNoTerminal);
  PurgeRun run(screen);
  int64_t lacking = FirstRecordLacking(run, master, backup);
  std::string reason;
  CloseRecordFile(master, &reason);
  CloseRecordFile(backup, &reason);
  return lacking;
}

// A master as a stopped run may leave it against the backup it came from:
// the first of its records that the backup lacks, in order.
TEST(RecoveryTest, TheMasterMayHoldOnlyRecordsOfTheBackupInTheirOrder) {
  const Row a{"11111", "01-01-60"}, b{"22222", "01-01-60"}, c{"33333", "01-01-60"},
      d{"44444", "01-01-60"}, other{"99999", "01-01-60", "written since"};
  const std::string backup = MasterOf({a, b, c, d});
  struct Case {
    std::string name;
    std::string master;
    int64_t lacking;
  } cases[] = {
      {"empty", "", 0},
      {"the whole backup", backup, 0},
      {"its first records", MasterOf({a, b}), 0},
      {"some dropped", MasterOf({a, c, d}), 0},
      {"only its last", MasterOf({d}), 0},
      {"a record written since, at the end", MasterOf({a, b, other}), 3},
      {"a record written since, first", MasterOf({other, a}), 1},
      {"out of order", MasterOf({b, a}), 2},
      {"one record twice", MasterOf({a, a}), 2},
      {"a part of the next record kept", MasterOf({a, c}) + RecordBytes(RecordOf(d)).substr(0, 100),
       0},
      {"a part of a record before", MasterOf({c}) + RecordBytes(RecordOf(a)).substr(0, 100), 2},
      {"a part of no record", MasterOf({a}) + std::string(100, 'x'), 2},
      {"only a part", RecordBytes(RecordOf(b)).substr(0, 7), 0},
      // Record 2 crosses the first 512-byte boundary of the file, 228 bytes
      // into it: what a power cut left unwritten reads as zeros.
      {"a record of zeros only", MasterOf({a}) + std::string(284, '\0') + MasterOf({c}), 0},
      {"zeros only, at the backup's full length", std::string(4 * kRecordLength, '\0'), 0},
      {"the first sector never written", std::string(512, '\0') + MasterOf({b, c}).substr(228), 0},
      {"zeros from the boundary to the end",
       MasterOf({a}) + RecordBytes(RecordOf(c)).substr(0, 228) + std::string(56, '\0'), 0},
      {"zeros that begin before the boundary",
       MasterOf({a}) + RecordBytes(RecordOf(c)).substr(0, 200) + std::string(84, '\0'), 2},
      {"zeros from the boundary after a record written since",
       MasterOf({a}) + RecordBytes(RecordOf(other)).substr(0, 228) + std::string(56, '\0'), 2},
      {"a part-record of zeros", MasterOf({a}) + std::string(100, '\0'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FirstRecordLacking(c.master, backup), c.lacking);
  }
}

// Across the edges of the record buffers: a master of every other record
// of a backup of five buffers, with one record written since at the end.
TEST(RecoveryTest, ComparesAcrossManyBuffers) {
  std::vector<Row> all, kept;
  for (int i = 0; i < 5 * static_cast<int>(kBufferRecords); ++i) {
    all.push_back({"12345", "01-01-60", "record " + std::to_string(i)});
    if (i % 2 == 1) kept.push_back(all.back());
  }
  for (bool writtenSince : {false, true}) {
    SCOPED_TRACE(writtenSince ? "with a record written since" : "as the pass left it");
    std::vector<Row> master = kept;
    if (writtenSince) master.push_back({"12345", "01-01-60", "written since"});
    EXPECT_EQ(FirstRecordLacking(MasterOf(master), MasterOf(all)),
              writtenSince ? static_cast<int64_t>(master.size()) : 0);
  }
}

}  // namespace
