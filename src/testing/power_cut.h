#pragma once

// Power cuts, replayed. When the power fails, a host that honours only
// flushes keeps each file's data as of its last flush and each directory's
// names as of the directory's last flush; some hosts keep some of what came
// after too, in the order it was done; a file system keeps its names in the
// order made but each file's data apart, in blocks, in any order. A run of
// the program as shipped is recorded once by the fault interposer
// (src/testing/fault_injection.c: every change a cut could keep, with the
// bytes written); each crash state is then worked out from the trace and
// laid into a fresh purge directory, where the lifecycle check
// (lifecycle_check.h) runs on it.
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
  // The file systems' own: DATA's names as last flushed and any prefix of
  // the later changes to them, in the order made; each file's data as last
  // flushed and, apart from the names and from the other files, any of its
  // later writes' 4 KiB blocks of the file, its length that after any of
  // them, a block that never landed reading as zeros. Of the many subsets
  // of blocks a sample (FileSystemSample, below).
  kFileSystem,
};
std::string NameOf(CutModel model);

// A flush the harness treats as not done (never the program: the run is
// the same), to show that the check then finds what it would lose.
enum class IgnoredFlush {
  kNone,
  kDirectoryBeforeDelete,  // DATA's last flush before the run's last delete (the backup's)
  kNewMaster,              // every flush of a file the run created
};

// A step of the run's trace moved (by the harness, never the program), to
// show that the check finds what a program that did so would lose.
enum class MovedStep {
  kNone,
  kDeleteBeforeFileFlush,       // the new master's flush after the backup's delete
  kDeleteBeforeDirectoryFlush,  // the backup's delete before the directory's flush before it
  kCreateNamedLate,             // the new master made without a name, named after the delete
};

// One change the run made in DATA, as the trace has it.
struct TracedChange {
  enum Kind {
    kCreate,
    kNewFile,  // a file without a name (O_TMPFILE)
    kWrite,
    kResize,
    kRename,
    kExchange,  // `name` and `to` swap their files (RENAME_EXCHANGE)
    kLink,
    kLinkFile,  // `to` names `file` (a link of its descriptor)
    kDelete,
    kFileFlush,
    kDirectoryFlush
  };
  Kind kind = kCreate;
  int64_t operation = 0;           // the interposer's number of it, from 1
  int file = -1;                   // create, new file, write, resize, link file, file flush
  std::string name, to;            // names in DATA: create, rename, exchange, link, delete
  int64_t offset = 0, length = 0;  // write (its bytes at tracePosition), resize (length)
  int64_t tracePosition = 0;
};

// A run recorded: DATA as the run found it (file i's bytes are kept as
// found-i in `store`), the operations the interposer numbered and the
// changes it traced. `environment` adds to the interposer's settings;
// `command`, when given, runs in place of the program (with `arguments`
// after it).
struct RecordedRun {
  RecordedRun(const std::string& dir, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment = {}, const std::string& command = "");
  TempDir store;
  std::map<std::string, int> found;     // DATA's names before the run, to files 0, 1, ...
  std::vector<std::string> operations;  // "kind path", the cuts fall between them
  std::vector<TracedChange> changes;
  std::map<int, std::vector<size_t>> contentOf;  // each file's writes and resizes
  ProgramRun run;
};

// In the file-system model, what reached the disk of one file's writes and
// resizes made since its last flush.
struct FileCut {
  std::vector<bool> blocks;  // of those writes' pieces in 4 KiB blocks of the file, in order
  int sizedBy = 0;           // the file's length is that after the first this many of them
};

// Moves `step` in the run's changes; each change is then an operation of
// its own (the cuts fall between every two).
void MoveStep(RecordedRun* run, MovedStep step);

// Where the power fails, and in the in-order model how much of what was
// not flushed still reached the disk; in the file-system model how much of
// DATA's names and of each file's data.
struct PowerCut {
  int64_t after = 0;                  // after this many operations
  int landed = 0;                     // of the changes not yet flushed, the first this many;
                                      // file system: of the name changes
  int64_t lastWriteBytes = -1;        // the last of those, a write: only its first this many bytes
  std::map<int, FileCut> files = {};  // file system: the files with writes not flushed
};

// Every operation boundary of the run; in order, every prefix of what was
// not flushed at each, a write that ends one cut at its first, middle and
// last 512-byte boundary besides landing whole; file system, every prefix
// of DATA's name changes not flushed with each of the data sample
// (FileSystemSample) of the files.
std::vector<PowerCut> EveryCut(const RecordedRun& run, CutModel model,
                               IgnoredFlush ignored = IgnoredFlush::kNone);

// The file-system model's sample of what may have reached the disk of a
// file's writes since its last flush, at its length after the last of them
// unless said: none of them (at the length flushed, and at the full one,
// where every block reads as zeros); all of them; each write all or
// nothing (every combination of up to four writes; of more, each alone
// landed and each alone lost); all but one write's first block, all but
// its last; and four subsets of the blocks at random (each block in or out
// with even chances, at a length at random), drawn from a seed that the
// changes not flushed decide, so that a cut leaving the same changes draws
// the same.
std::vector<FileCut> FileSystemSample(const RecordedRun& run, const std::vector<size_t>& content);

// `count` cuts at random operation boundaries: in order, each with a
// random prefix of what was not flushed and a random cut of its last write;
// file system, a random prefix of the name changes and, for each file,
// each write landed whole, lost or in a random subset of its blocks, at a
// random length.
std::vector<PowerCut> RandomCuts(const RecordedRun& run, int count, uint64_t seed,
                                 CutModel model = CutModel::kInOrder);

// Lays what the cut leaves into DATA/ of `dir` (and the configuration).
void LayCut(const RecordedRun& run, const PowerCut& cut, CutModel model, const TempDir& dir);

// What the cuts checked reached.
// For each cut: lays what it leaves into a fresh purge directory, finds its
// row of the lifecycle table with `purge`'s masters and has the next runs
// keep the promise; a state that cuts leave alike is checked once. A
// failure names the cut and what it left.
void CheckCuts(const RecordedRun& run, const std::vector<PowerCut>& cuts, CutModel model,
               IgnoredFlush ignored, const PurgeCase& purge, ProofTally* tally);

// "N cuts, S distinct crash states (N master untouched, ...; a recovery
// mended it in R)".
std::string CutsSummary(const ProofTally& tally);
