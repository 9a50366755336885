#include "testing/block_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <utility>

std::vector<LoggedEntry> ReadBlockLog(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << "the block log " << path << " cannot be read";
  std::vector<LoggedEntry> log;
  BlockLogEntry entry;
  while (file.read(reinterpret_cast<char*>(&entry), sizeof entry)) {
    log.push_back({entry.kind, entry.offset, entry.length});
    if (entry.kind == BlockLogKind::kWrite) file.seekg(entry.length, std::ios::cur);
  }
  EXPECT_EQ(file.gcount(), 0) << "the block log " << path << " ends inside an entry";
  return log;
}

std::vector<std::vector<int>> EpochsOf(const std::vector<LoggedEntry>& log) {
  std::vector<std::vector<int>> epochs(1);
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].kind == BlockLogKind::kFlush)
      epochs.emplace_back();
    else if (log[i].kind != BlockLogKind::kMark)
      epochs.back().push_back(static_cast<int>(i));
  }
  return epochs;
}

namespace {

constexpr int64_t kSector = 512;

// What a state lands, as the logger takes it: each entry with its bytes.
using Landed = std::vector<std::pair<int, int64_t>>;

Landed LandedBy(const std::vector<LoggedEntry>& log, const std::vector<std::vector<int>>& epochs,
                const ReplayState& state) {
  Landed landed;
  for (int e = 0; e < state.epoch; ++e)
    for (int i : epochs[e]) landed.emplace_back(i, log[i].length);
  for (size_t k = 0; k < state.writes.size(); ++k) {
    int i = state.writes[k];
    bool torn = k + 1 == state.writes.size() && state.tornBytes >= 0;
    landed.emplace_back(i, torn ? state.tornBytes : log[i].length);
  }
  return landed;
}

}  // namespace

std::vector<ReplayState> PlanReplay(const std::vector<LoggedEntry>& log, int count, uint64_t seed,
                                    const std::vector<WholeBytes>& whole) {
  std::vector<std::vector<int>> epochs = EpochsOf(log);
  // Where each write may be cut: its first bytes, to a sector boundary
  // inside it and outside what must stay whole.
  std::vector<std::vector<int64_t>> cutsOf(log.size());
  for (const std::vector<int>& epoch : epochs)
    for (int i : epoch)
      for (int64_t bytes = kSector; bytes < log[i].length; bytes += kSector) {
        int64_t at = log[i].offset + bytes;
        if (std::none_of(whole.begin(), whole.end(),
                         [at](const WholeBytes& w) { return w.start < at && at < w.end; }))
          cutsOf[i].push_back(bytes);
      }
  auto cutsIn = [&](int i) { return static_cast<int64_t>(cutsOf[i].size()); };
  std::vector<ReplayState> states;
  std::set<Landed> seen;
  auto add = [&](const ReplayState& state) {
    // An epoch's writes all landed are the next epoch's state before any:
    // the same device, kept once.
    if (!seen.insert(LandedBy(log, epochs, state)).second) return false;
    states.push_back(state);
    return true;
  };
  for (size_t e = 0; e < epochs.size(); ++e) add({ReplayState::kPrefix, static_cast<int>(e)});
  add({ReplayState::kPrefix, static_cast<int>(epochs.size()) - 1, epochs.back()});

  // The rest goes to the epochs by their writes: each in turn takes what it
  // is owed, the next kind of state it has not made, until it has nothing
  // new to give.
  std::mt19937_64 random(seed);
  auto below = [&](int64_t n) { return static_cast<int64_t>(random() % static_cast<uint64_t>(n)); };
  int64_t writes = 0;
  for (const std::vector<int>& epoch : epochs) writes += static_cast<int64_t>(epoch.size());
  std::vector<double> owed(epochs.size(), 0);
  std::vector<int> nextKind(epochs.size(), 0);
  std::vector<bool> spent(epochs.size(), false);
  for (size_t e = 0; e < epochs.size(); ++e) spent[e] = epochs[e].empty();
  while (static_cast<int>(states.size()) < count &&
         std::find(spent.begin(), spent.end(), false) != spent.end()) {
    for (size_t e = 0; e < epochs.size(); ++e)
      if (!spent[e]) owed[e] += static_cast<double>(epochs[e].size()) / static_cast<double>(writes);
    size_t e = 0;
    for (size_t other = 0; other < epochs.size(); ++other)
      if (!spent[other] && (spent[e] || owed[other] > owed[e])) e = other;
    owed[e] -= 1;
    const std::vector<int>& epoch = epochs[e];
    auto n = static_cast<int64_t>(epoch.size());
    bool made = false;
    // A few tries at each kind before the epoch is taken as spent.
    for (int tries = 0; tries < 24 && !made; ++tries) {
      ReplayState state;
      state.epoch = static_cast<int>(e);
      state.kind = static_cast<ReplayState::Kind>(nextKind[e]++ % 3);
      if (state.kind == ReplayState::kPrefix) {
        state.writes.assign(epoch.begin(), epoch.begin() + below(n + 1));
      } else if (state.kind == ReplayState::kTorn) {
        // Any sector boundary inside any of the epoch's writes, alike.
        int64_t cuts = 0;
        for (int i : epoch) cuts += cutsIn(i);
        if (cuts == 0) continue;
        int64_t cut = below(cuts);
        size_t j = 0;
        for (; cut >= cutsIn(epoch[j]); ++j) cut -= cutsIn(epoch[j]);
        state.writes.assign(epoch.begin(), epoch.begin() + static_cast<int64_t>(j) + 1);
        state.tornBytes = cutsOf[epoch[j]][cut];
      } else {
        for (int i : epoch)
          if (random() % 2 == 1) state.writes.push_back(i);
      }
      made = add(state);
    }
    if (!made) spent[e] = true;
  }
  return states;
}

std::string StateWritesText(const std::vector<LoggedEntry>& log, const ReplayState& state) {
  std::string writes;
  for (const auto& [index, bytes] : LandedBy(log, EpochsOf(log), state))
    writes += std::to_string(index) + " " + std::to_string(bytes) + "\n";
  return writes;
}

std::string NameOf(ReplayState::Kind kind) {
  switch (kind) {
    case ReplayState::kPrefix: return "prefix";
    case ReplayState::kSubset: return "subset";
    case ReplayState::kTorn: return "torn write";
  }
  return "";
}
