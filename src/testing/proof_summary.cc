/*
 * Gathers what the proof tests' runs showed and turns it into text for a shared summary.
 * NextRunsAfter adds to the tally run by run, while Of and RowsLeft only read it, so their text
 * covers the runs counted so far.
 */
#include "testing/proof_summary.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

void AddToProofSummary(const std::string& line) {
  // One write to a file opened for appending: tests running side by side
  // cannot mix their lines.
  const char* summary = std::getenv("SWAPWELL_PROOF_SUMMARY");
  // An empty variable counts as unset.
  if (summary == nullptr || *summary == '\0') summary = SWAPWELL_PROOF_SUMMARY;
  int fd = open(summary, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // A summary that cannot be opened loses its line but fails no test.
  if (fd < 0) return;
  std::string text = line + "\n";
  [[maybe_unused]] ssize_t written = write(fd, text.data(), text.size());
  close(fd);
}

std::string ProofTally::Of(const std::string& what) const {
  auto found = counts.find(what);
  return std::to_string(found == counts.end() ? 0 : found->second);
}

void ProofTally::NextRunsAfter(const PurgeCase& purge, Lifecycle row, const PurgeRunner& run) {
  // Counted before the checks, so the row shows in RowsLeft even when an expectation below fails.
  ++left[row];
  if (masterAlwaysWhole) {
    EXPECT_TRUE(MasterIsWhole(row)) << "no whole master under the master's name: " << NameOf(row);
  }
  if (ExpectTheNextRunsKeepThePromise(purge, row, run) == Recovered::kRestored) ++restored;
}

std::string ProofTally::RowsLeft() const {
  auto in = [this](Lifecycle row) {
    auto found = left.find(row);
    return found == left.end() ? 0 : found->second;
  };
  // Every row by its name, those no run left out.
  std::string text;
  // Walks the rows by number, which needs kRecordsAtRisk to stay the last of them.
  for (int row = 0; row <= static_cast<int>(Lifecycle::kRecordsAtRisk); ++row) {
    int count = in(static_cast<Lifecycle>(row));
    if (count == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(count) + " " + NameOf(static_cast<Lifecycle>(row));
  }
  if (text.empty()) text = "none";
  return text;
}
