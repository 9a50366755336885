/*
 * Makes pairs of large master files for purge tests: an old one with vacant and expired records
 * mixed in, and a new one with just the records that stay. WriteLargeMasters streams both in one
 * loop, with dates that YearDigits sets around today's year. LargePurgeCase writes and digests
 * them once; Lay must come before each run, since the constructor leaves DATA without a master.
 */
#include "testing/large_master.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

std::string YearDigits(int years) {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  char digits[8];
  // In 2025 tm_year is 125, so `years` of 1 gives 2026 % 100, or "26".
  std::snprintf(digits, sizeof digits, "%02d", (local.tm_year + 1900 + years) % 100);
  return digits;
}

MasterRecord LastingRecord(const std::string& name) {
  MasterRecord record = RecordOf({"12345", "12-31-" + YearDigits(1), "kept"});
  std::memcpy(record.text1, name.data(), std::min(name.size(), kText1Width));
  return record;
}

void WriteLargeMasters(int64_t records, const std::string& oldMaster,
                       const std::string& newMaster) {
  const MasterRecord vacant = RecordOf({"00000", "12-31-" + YearDigits(1), "vacant"});
  const MasterRecord expired = RecordOf({"12345", "01-01-" + YearDigits(-1), "expired"});
  std::ofstream oldFile(oldMaster, std::ios::binary), newFile(newMaster, std::ios::binary);
  std::string oldBytes, newBytes;
  for (int64_t i = 1; i <= records; ++i) {
    char number[24];
    std::snprintf(number, sizeof number, "%09lld", static_cast<long long>(i));
    MasterRecord record = LastingRecord(number);
    if (i % 3 == 0) record = vacant;
    // Of records 1 to 21, the seven multiples of 3 are vacant (21 among them), 7 and 14 are
    // expired, and the other twelve go to both files.
    if (i % 3 != 0 && i % 7 == 0) record = expired;
    std::memcpy(record.text1, number, 9);
    std::string bytes = RecordBytes(record);
    oldBytes += bytes;
    if (i % 3 != 0 && i % 7 != 0) newBytes += bytes;
    // The last record forces a flush, or a tail under 1 MiB would be lost.
    if (oldBytes.size() >= (1 << 20) || i == records) {
      oldFile << oldBytes;
      newFile << newBytes;
      oldBytes.clear();
      newBytes.clear();
    }
  }
}

LargePurgeCase::LargePurgeCase(int64_t records) {
  std::filesystem::create_directory(dir.File("DATA"));
  WriteConfig(dir.path, "DATA\\");
  purge.dir = dir.path;
  oldMasterFile = dir.File("old-master");
  purge.newMasterFile = dir.File("expected-new-master");
  WriteLargeMasters(records, oldMasterFile, purge.newMasterFile);
  purge.oldMaster = DigestOf(oldMasterFile);
  purge.newMaster = DigestOf(purge.newMasterFile);
}

LargePurgeCase::~LargePurgeCase() { std::filesystem::remove_all(dir.File("DATA")); }

void LargePurgeCase::Lay() {
  // Emptying DATA also removes a backup left by the run before, and copy_file would throw if the
  // master were still there.
  std::filesystem::remove_all(dir.File("DATA"));
  std::filesystem::create_directory(dir.File("DATA"));
  // A copy: a master with a second name is refused.
  std::filesystem::copy_file(oldMasterFile, purge.Master());
}
