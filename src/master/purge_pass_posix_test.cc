/*
 * Checks against the host's real page cache which pages of its input a pass leaves cached. One
 * test runs a purge's pass and then a check's over the same file, evicting the file's pages before
 * each, so that the counts by stretch afterwards show what that pass dropped or left.
 */
#include "master/purge_pass.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "testing/page_cache.h"
#include "testing/purge_fixture.h"
#include "testing/stop_catcher.h"

namespace {

TEST(PurgePassCacheTest, ThePassDropsTheBackupBehindItAndACheckLeavesTheCacheAsItFoundIt) {
  TempDir dir;
  if (!HasPageCache(dir.path)) GTEST_SKIP() << dir.path << " is a tmpfs: its pages are the file";
  // Six stretches of records, three of every five kept.
  constexpr int kStretches = 6;
  std::vector<Row> rows;
  // The division rounds down, so the file is at most six stretches long. The last two of each five
  // records are vacant, so the kept ones reach the new master in runs of three.
  for (int64_t i = 0; i < kStretches * kCacheStretchBytes / 284; ++i)
    rows.push_back({i % 5 < 3 ? "12345" : "00000", "12-31-60"});
  WriteBytes(dir.File("SWAPWELL.BAK"), MasterOf(rows));
  WriteBytes(dir.File("SWAPWELL.DAT"), "");
  const FullDate today{2026, 12, 22};
  CaughtRun caught;
  PurgeRun& run = caught.run;
  HeldFiles held;
  std::string reason;

  RecordFile backup = OpenRecords(dir.File("SWAPWELL.BAK"), OpenMode::kReadOnly);
  RecordFile master = OpenRecords(dir.File("SWAPWELL.DAT"), OpenMode::kReadWrite);
  int fd = static_cast<int>(backup.file.handle);
  EvictFromCache(fd);
  RunPurgePass(run, backup, &master, &held, today);
  // Behind the records that the new master's buffer still holds, nothing.
  std::vector<int64_t> cached = CachedPagesByStretch(fd, kStretches);
  // The last two stretches are not compared: pages of records still waiting in the new master's
  // buffer are not dropped yet, and they lie near the end.
  EXPECT_EQ(std::vector<int64_t>(cached.begin(), cached.end() - 2), std::vector<int64_t>(4, 0))
      << "the last stretches hold " << cached[4] << " and " << cached[5] << " pages";
  EXPECT_TRUE(CloseRecordFile(master, &reason)) << reason;
  EXPECT_TRUE(CloseRecordFile(backup, &reason)) << reason;

  // A check over a master of which one stretch was cached before it came.
  RecordFile checked = OpenRecords(dir.File("SWAPWELL.BAK"), OpenMode::kReadOnly);
  fd = static_cast<int>(checked.file.handle);
  EvictFromCache(fd);
  std::vector<char> stretch(kCacheStretchBytes);
  // Read from one stretch in, this caches the second stretch (index 1 below). The check reads
  // through it too and must leave it cached, while dropping the pages it brought in itself.
  ASSERT_EQ(pread(fd, stretch.data(), stretch.size(), kCacheStretchBytes),
            static_cast<ssize_t>(stretch.size()));
  PurgeTotals totals = RunPurgePass(run, checked, nullptr, nullptr, today);
  EXPECT_EQ(totals.processed, static_cast<int64_t>(rows.size()));
  std::vector<int64_t> expected(kStretches, 0);
  expected[1] = kCacheStretchBytes / kPageBytesCached;
  EXPECT_EQ(CachedPagesByStretch(fd, kStretches), expected);
  EXPECT_TRUE(CloseRecordFile(checked, &reason)) << reason;
}

}  // namespace
