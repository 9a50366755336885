// Malformed configurations and masters given to the program as shipped:
// each gets the program's message or a clear error report and loses
// nothing. (The stops that plain_output_test.cc shows are not repeated here.)

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "screen/exit_status.h"
#include "config/item_reader.h"
#include "master/master_record.h"
#include "testing/expected_screen.h"
#include "testing/lifecycle_check.h"
#include "testing/proof_summary.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"

namespace {

using namespace std::string_literals;

const std::vector<Row> kRows = {
    {"12345", "01-01-60"}, {"00000", "01-01-60"}, {"23456", "12-22-26"}};
const std::string kMaster = MasterOf(kRows);
const std::string kNewMaster = MasterOf({kRows[0], kRows[2]});

// 8 KiB of seeded noise (the low byte of each draw), optionally with no
// 0x1A in it, so that the reader goes past its first chunk.
std::string Noise(bool withEndMark) {
  std::mt19937 draws(2026);
  std::string bytes;
  while (bytes.size() < 8192) {
    char byte = static_cast<char>(draws());
    bytes += !withEndMark && byte == 0x1A ? char{0x1B} : byte;
  }
  return bytes;
}

// Records holding every byte value, 0x1A and NUL among them, in the fields
// the purge does not read, and in a code that is not vacant; the ones that
// go are a vacant record and one whose date holds only NULs (no digits).
std::pair<std::string, std::string> MasterWithEveryByte() {
  std::string master, kept;
  for (int r = 0; r < 4; ++r) {
    MasterRecord record = RecordOf({"12345", "01-01-60"});
    char* bytes = reinterpret_cast<char*>(&record);
    for (size_t i = 0; i < kRecordLength; ++i) {
      if (i >= offsetof(MasterRecord, code) && i < offsetof(MasterRecord, text2)) continue;
      if (i >= offsetof(MasterRecord, date)) continue;
      bytes[i] = static_cast<char>(static_cast<size_t>(r) * 64 + i);
    }
    if (r == 0) record.date[2] = record.date[5] = 0x1A;  // separators are never read
    if (r == 1)
      std::memcpy(record.code,
                  "\x1A\0\x1A\0"
                  "0",
                  kCodeWidth);
    if (r == 2) std::memcpy(record.code, "00000", kCodeWidth);
    if (r == 3) std::memset(record.date, 0, kDateWidth);
    master += RecordBytes(record);
    if (r < 2) kept += RecordBytes(record);
  }
  return {master, kept};
}

// An item a few of the reader's chunks long, ending part-way through one:
// as long as the longest shows the same.
const std::string kLongItem(4 * kItemChunk + kItemChunk / 2, 'x');

TEST(BadInputTest, EachGetsAMessageOrAReportAndLosesNothing) {
  const auto [everyByteMaster, everyByteKept] = MasterWithEveryByte();
  struct Case {
    std::string name;
    std::string config;
    std::string master;      // DATA/SWAPWELL.DAT
    bool masterIsDirectory;  // a directory under the master's name instead
    bool backupIsDirectory;  // and under the backup's name
    int exitStatus;
    std::string message = "";    // the output from row 12 on
    std::string newMaster = "";  // what a complete run leaves
  } cases[] = {
      // Configurations.
      {"empty configuration", "", kMaster, false, false, kExitFailure,
       "Error reading item 1 of SWAPWELL.CFG: end of file\n"
       "SWAPWELL.CFG holds no item; the sixth names the data directory.\n"},
      {"three items on one line", "a,b,c\r\n", kMaster, false, false, kExitFailure,
       "Error reading item 4 of SWAPWELL.CFG: end of file\n"
       "SWAPWELL.CFG holds 3 items; the sixth names the data directory.\n"},
      {"binary noise, ending at its first 0x1A", Noise(true), kMaster, false, false, kExitFailure,
       "Error reading item 2 of SWAPWELL.CFG: end of file\n"
       "SWAPWELL.CFG holds 1 item; the sixth names the data directory.\n"},
      {"binary noise without 0x1A", Noise(false), kMaster, false, false, kExitFatalStop,
       "Path to SWAPWELL.DAT must end in a `\\' in SWAPWELL.CFG\nSee docs - FATAL!\n"},
      {"a single line of several chunks", kLongItem + "\r\n", kMaster, false, false, kExitFailure,
       "Error reading item 2 of SWAPWELL.CFG: end of file\n"
       "SWAPWELL.CFG holds 1 item; the sixth names the data directory.\n"},
      {"a sixth item of several chunks", kFiveItems + kLongItem + "\\\r\n", kMaster, false, false,
       kExitFailure, "Error reading item 6 of SWAPWELL.CFG: longer than 4095 characters\n"},
      {"a first item of several chunks, read past",
       kLongItem + "\r\nb\r\nc\r\nd\r\ne\r\nDATA\\\r\n", kMaster, false, false, kExitComplete, "",
       kNewMaster},
      {"NUL bytes in the items read past", "Swap\0well\r\n\0\r\n1\r\n\0\0\0\r\n0300\r\nDATA\\\r\n"s,
       kMaster, false, false, kExitComplete, "", kNewMaster},
      {"a NUL byte in the data directory", kFiveItems + "DA\0TA\\\r\n"s, kMaster, false, false,
       kExitFatalStop, "Can't find DA TA\\SWAPWELL.DAT - FATAL!\n"},
      // Masters.
      {"a directory under the master's name", kFiveItems + "DATA\\\r\n", "", true, false,
       kExitFatalStop, "DATA\\SWAPWELL.DAT is not a plain file.\nSee docs - FATAL!\n"},
      {"a directory under the backup's name", kFiveItems + "DATA\\\r\n", kMaster, false, true,
       kExitFailure,
       "Error renaming DATA\\SWAPWELL.DAT to DATA\\SWAPWELL.BAK: File exists\n"
       "The master is as it was before the purge.\n"},
      {"empty master", kFiveItems + "DATA\\\r\n", "", false, false, kExitComplete, "", ""},
      {"a master a part-record long", kFiveItems + "DATA\\\r\n", kMaster.substr(0, 200), false,
       false, kExitFatalStop,
       "Length of DATA\\SWAPWELL.DAT is not a whole number of records.\nSee docs - FATAL!\n"},
      {"0x1A and NUL bytes inside records", kFiveItems + "DATA\\\r\n", everyByteMaster, false,
       false, kExitComplete, "", everyByteKept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir.File("DATA"));
    WriteBytes(dir.File("SWAPWELL.CFG"), c.config);
    if (c.masterIsDirectory)
      std::filesystem::create_directory(dir.File("DATA/SWAPWELL.DAT"));
    else
      WriteBytes(dir.File("DATA/SWAPWELL.DAT"), c.master);
    if (c.backupIsDirectory) std::filesystem::create_directory(dir.File("DATA/SWAPWELL.BAK"));
    auto before = StateOf(dir.File("DATA"));

    ProgramRun run = RunPurgeToday(dir.path);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.output;
    if (c.exitStatus == kExitComplete) {
      EXPECT_TRUE(OutputRow(run.output, 12).starts_with(kTotalsStart)) << run.output;
      EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), c.newMaster);
      EXPECT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
      EXPECT_EQ(run.errorOutput, "");
    } else {
      EXPECT_EQ(RowsFrom(run.output, 12), c.message);
      EXPECT_EQ(run.errorOutput, c.message);
      EXPECT_EQ(StateOf(dir.File("DATA")), before);
    }
  }
  AddToProofSummary("bad input: " + std::to_string(std::size(cases)) +
                    " malformed configurations and masters, each answered with a message or a "
                    "report, nothing lost");
}

}  // namespace
