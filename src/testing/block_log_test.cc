#include "testing/block_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "testing/test_files.h"

namespace {

using enum BlockLogKind;

LoggedEntry Write(int64_t offset, int64_t length) { return {kWrite, offset, length}; }
const LoggedEntry kFlushed = {kFlush, 0, 0};

// What a state lands, as the logger reads it: entry and bytes, a line each.
std::vector<std::pair<int, int64_t>> Landed(const std::string& writes) {
  std::vector<std::pair<int, int64_t>> landed;
  std::istringstream lines(writes);
  int index = 0;
  int64_t bytes = 0;
  while (lines >> index >> bytes) landed.emplace_back(index, bytes);
  return landed;
}

}  // namespace

TEST(BlockLogTest, TheLogIsReadAsTheLoggerWritesIt) {
  TempDir dir;
  std::string bytes;
  auto add = [&](BlockLogKind kind, int64_t offset, int64_t length) {
    BlockLogEntry entry = {kind, 0, offset, length};
    bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    if (kind == kWrite) bytes.append(static_cast<size_t>(length), 'w');
  };
  add(kWrite, 4096, 1024);
  add(kZeros, 0, 8192);
  add(kFlush, 0, 0);
  add(kMark, 0, 0);
  add(kWrite, 512, 512);
  WriteBytes(dir.File("log"), bytes);
  std::vector<LoggedEntry> log = ReadBlockLog(dir.File("log"));
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].offset, 4096);
  EXPECT_EQ(log[1].kind, kZeros);
  EXPECT_EQ(log[1].length, 8192);
  EXPECT_EQ(log[2].kind, kFlush);
  EXPECT_EQ(log[3].kind, kMark);
  EXPECT_EQ(log[4].offset, 512);
  EXPECT_EQ(EpochsOf(log), (std::vector<std::vector<int>>{{0, 1}, {4}}));
}

// Every state keeps each write before its epoch's flush whole, lands only
// writes of its own epoch after that, in the log's order, cuts nothing but
// the last of them and that at a sector inside it, never inside bytes that
// must stay whole; no two states land the same; each flush's state and the
// log's end are among them; and the log gives as many as asked for where it
// holds them.
TEST(BlockLogTest, TheStatesAreThoseOfADeviceThatKeepsWhatWasFlushed) {
  struct Case {
    std::string name;
    std::vector<LoggedEntry> log;
    int count;
    size_t least;  // states made at least
    std::vector<WholeBytes> whole = {};
  } cases[] = {
      {"no write", {}, 50, 1},
      {"flushes alone", {kFlushed, kFlushed}, 50, 1},
      {"one write, unflushed", {Write(0, 4096)}, 50, 8},
      {"writes and flushes",
       {Write(0, 4096), Write(8192, 65536), kFlushed, Write(4096, 512), Write(4096, 4096), kFlushed,
        Write(16384, 1 << 20), Write(0, 4096), Write(65536, 8192)},
       200,
       200},
      {"a long epoch, a short one",
       {Write(0, 4096), kFlushed, Write(0, 512), Write(512, 512), Write(1024, 512),
        Write(1536, 512), Write(2048, 512), Write(2560, 512), Write(3072, 512), Write(3584, 512),
        Write(4096, 4096)},
       60,
       60},
      {"a superblock kept whole, in a longer write and alone",
       {Write(0, 8192), Write(65536, 4096), kFlushed, Write(0, 8192)},
       60,
       20,
       {{1024, 2048}, {65536, 69632}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<int>> epochs = EpochsOf(c.log);
    std::vector<ReplayState> states = PlanReplay(c.log, c.count, 7, c.whole);
    EXPECT_GE(states.size(), c.least);
    std::set<std::vector<std::pair<int, int64_t>>> seen;
    for (const ReplayState& state : states) {
      std::string writes = StateWritesText(c.log, state);
      SCOPED_TRACE(writes);
      std::vector<std::pair<int, int64_t>> landed = Landed(writes);
      EXPECT_TRUE(seen.insert(landed).second) << "a state replayed twice";
      size_t before = 0;
      for (int e = 0; e < state.epoch; ++e) before += epochs[e].size();
      ASSERT_EQ(landed.size(), before + state.writes.size());
      for (size_t k = 0; k < landed.size(); ++k) {
        auto [index, bytes] = landed[k];
        const LoggedEntry& entry = c.log[index];
        EXPECT_NE(entry.kind, kFlush);
        if (k > 0) {
          EXPECT_LT(landed[k - 1].first, index) << "out of the log's order";
        }
        if (k < before) {
          EXPECT_EQ(bytes, entry.length) << "a flushed write not whole";
        } else {
          EXPECT_EQ(std::count(epochs[state.epoch].begin(), epochs[state.epoch].end(), index), 1)
              << "a write of another epoch";
          bool torn = k + 1 == landed.size() && state.kind == ReplayState::kTorn;
          if (torn) {
            EXPECT_GT(bytes, 0);
            EXPECT_LT(bytes, entry.length);
            EXPECT_EQ(bytes % 512, 0);
            for (const WholeBytes& whole : c.whole) {
              int64_t at = entry.offset + bytes;
              EXPECT_FALSE(whole.start < at && at < whole.end) << "cut at " << at;
            }
          } else {
            EXPECT_EQ(bytes, entry.length);
          }
        }
      }
    }
    // The state at each flush, and at the log's end.
    std::vector<std::pair<int, int64_t>> flushed;
    for (const std::vector<int>& epoch : epochs) {
      EXPECT_EQ(seen.count(flushed), 1u) << "no state where the flush left the device";
      for (int i : epoch) flushed.emplace_back(i, c.log[i].length);
    }
    EXPECT_EQ(seen.count(flushed), 1u) << "no state at the log's end";
  }
}
