#pragma once

// Power cuts, replayed. When the power fails, a host that honours only
// flushes keeps each file's data as of its last flush and each directory's
// names as of the directory's last flush; some hosts keep some of what came
// after too, in the order it was done. A run of the program as shipped is
// recorded once by the fault interposer (src/testing/fault_injection.c:
// every change a cut could keep, with the bytes written); each crash state
// is then worked out from the trace and laid into a fresh purge directory,
// where the lifecycle check (lifecycle_check.h) runs on it.
//
// Purge directories as lifecycle_check.h has them: SWAPWELL.CFG naming
// DATA\, and DATA/, the one directory whose changes are replayed. Runs take
// the real clock (masters of large_master.h).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testing/lifecycle_check.h"
#include "testing/proof_summary.h"
#include "testing/purge_runs.h"
#include "testing/test_files.h"

enum class CutModel {
  // Only what was flushed: a file's data as of its last fsync, DATA's names
  // as of its last flush (a new file, a rename or a delete since has not
  // happened).
  kStrict,
  // Strict, plus any prefix of the changes not yet flushed, in the order the
  // program made them, the last of them, when a write, cut at a 512-byte
  // boundary of the file.
  kInOrder,
};
std::string NameOf(CutModel model);

// A flush the harness treats as not done (never the program: the run is
// the same), to show that the check then finds what it would lose.
enum class IgnoredFlush {
  kNone,
  kDirectoryBeforeDelete,  // DATA's last flush before the run's last delete (the backup's)
  kNewMaster,              // every flush of a file the run created
};

// One change the run made in DATA, as the trace has it.
struct TracedChange {
  enum Kind {
    kCreate,
    kWrite,
    kResize,
    kRename,
    kExchange,  // `name` and `to` swap their files (RENAME_EXCHANGE)
    kLink,
    kDelete,
    kFileFlush,
    kDirectoryFlush
  };
  Kind kind = kCreate;
  int64_t operation = 0;           // the interposer's number of it, from 1
  int file = -1;                   // create, write, resize, file flush
  std::string name, to;            // names in DATA: create, rename, exchange, link, delete
  int64_t offset = 0, length = 0;  // write (its bytes at tracePosition), resize (length)
  int64_t tracePosition = 0;
};

// A run recorded: DATA as the run found it (file i's bytes are kept as
// found-i in `store`), the operations the interposer numbered and the
// changes it traced. `environment` adds to the interposer's settings.
struct RecordedRun {
  RecordedRun(const std::string& dir, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment = {});
  TempDir store;
  std::map<std::string, int> found;     // DATA's names before the run, to files 0, 1, ...
  std::vector<std::string> operations;  // "kind path", the cuts fall between them
  std::vector<TracedChange> changes;
  std::map<int, std::vector<size_t>> contentOf;  // each file's writes and resizes
  ProgramRun run;
};

// Where the power fails, and in the in-order model how much of what was
// not flushed still reached the disk.
struct PowerCut {
  int64_t after = 0;            // after this many operations
  int landed = 0;               // of the changes not yet flushed, the first this many
  int64_t lastWriteBytes = -1;  // the last of those, a write: only its first this many bytes
};

// Every operation boundary of the run; in order, every prefix of what was
// not flushed at each, a write that ends one cut at its first, middle and
// last 512-byte boundary besides landing whole.
std::vector<PowerCut> EveryCut(const RecordedRun& run, CutModel model,
                               IgnoredFlush ignored = IgnoredFlush::kNone);

// `count` in-order cuts at random operation boundaries, each with a random
// prefix of what was not flushed and a random cut of its last write.
std::vector<PowerCut> RandomCuts(const RecordedRun& run, int count, uint64_t seed);

// What the cuts checked reached.
// For each cut: lays what it leaves into a fresh purge directory, finds its
// row of the lifecycle table with `purge`'s masters and has the next runs
// keep the promise; a state that cuts leave alike is checked once. A
// failure names the cut and what it left.
void CheckCuts(const RecordedRun& run, const std::vector<PowerCut>& cuts, CutModel model,
               IgnoredFlush ignored, const PurgeCase& purge, ProofTally* tally);

// "N cuts, S distinct crash states (a before the rename, ...; the recovery
// restored the old master in R)".
std::string CutsSummary(const ProofTally& tally);
