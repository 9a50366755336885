#pragma once

// The summary of what the proof tests covered, which scripts/test prints
// after the tests: each test adds one line, built from what its runs
// reported into a ProofTally as they went (POSIX).

#include <cstdint>
#include <map>
#include <string>

#include "testing/lifecycle_check.h"

// Appends one line to the summary (to the file SWAPWELL_PROOF_SUMMARY names
// when it is set, for a run that adds its lines itself).
void AddToProofSummary(const std::string& line);

// What one proof test's runs showed: counts by name, and for each broken
// run the row of the lifecycle table it left and whether the recovery that
// followed restored the old master.
struct ProofTally {
  std::map<std::string, int64_t> counts;
  std::map<Lifecycle, int> left;
  int restored = 0;
  // The runs build the new master beside the master: each row left must
  // hold a whole master under the master's name (MasterIsWhole).
  bool masterAlwaysWhole = false;

  void Count(const std::string& what, int64_t n = 1) { counts[what] += n; }
  // The count as a number in the summary's text; 0 when never counted.
  std::string Of(const std::string& what) const;

  // A broken run that left `row`, then the next runs, which must keep the
  // promise (ExpectTheNextRunsKeepThePromise).
  void NextRunsAfter(const PurgeCase& purge, Lifecycle row, const PurgeRunner& run);
  // "N master untouched, N new master in place, N backup deleted": each
  // row some run left, by its name, in the table's order.
  std::string RowsLeft() const;
};
