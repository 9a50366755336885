/*
 * Tallies what broken runs left and turns the tally into text. NextRunsAfter fills the tally as
 * the runs go; Of and RowsLeft look up with find, so a name or row that was never counted reads as
 * 0 and adds no entry. AddToProofSummary takes a finished line and appends it to a file.
 */
#include "testing/proof_summary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

void AddToProofSummary(const std::string& line) {
  // One write to a file opened for appending: tests running side by side
  // cannot mix their lines.
  const char* summary = std::getenv("SWAPWELL_PROOF_SUMMARY");
  // A variable set to nothing counts as unset; the fallback is the macro of the same name, a path
  // fixed at build time.
  if (summary == nullptr || *summary == '\0') summary = SWAPWELL_PROOF_SUMMARY;
  int fd = open(summary, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // A summary that cannot be opened loses the line without telling the caller.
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
  // Counted before the check, so the row is in the tally whatever the recovery then does.
  ++left[row];
  if (ExpectTheNextRunsKeepThePromise(purge, row, run) == Recovered::kRestored) ++restored;
}

std::string ProofTally::RowsLeft() const {
  auto in = [this](Lifecycle row) {
    auto found = left.find(row);
    return found == left.end() ? 0 : found->second;
  };
  std::string text = std::to_string(in(Lifecycle::kBeforeRename)) + " before the rename, " +
                     std::to_string(in(Lifecycle::kAfterRename)) + " after it, ";
  if (in(Lifecycle::kUnderBothNames) > 0)
    text += std::to_string(in(Lifecycle::kUnderBothNames)) + " under both names, ";
  text += std::to_string(in(Lifecycle::kDuringPass)) + " during the pass, " +
          std::to_string(in(Lifecycle::kAfterRemoveBackup)) + " backup deleted";
  if (in(Lifecycle::kExchangedBack) > 0)
    text += ", " + std::to_string(in(Lifecycle::kExchangedBack)) + " with the old master in place";
  if (in(Lifecycle::kRecordsAtRisk) > 0)
    text += ", " + std::to_string(in(Lifecycle::kRecordsAtRisk)) + " with RECORDS AT RISK";
  return text;
}
