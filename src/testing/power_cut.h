#pragma once

// Power cuts, replayed. When the power fails, a host that honours only
// flushes keeps each file's data and metadata as of its last flush and each
// directory's names as of the directory's last flush; some hosts keep some
// of what came after too, in the order it was done; a file system keeps its
// names and metadata in the order made (its journal) but each file's data
// apart, in sectors, in any order; btrfs also keeps, at a file's flush, that
// file's own names. A run of the program as shipped is recorded once by the
// fault interposer (src/testing/fault_injection.c: every change a cut could
// keep, with the bytes written), with another program beside it where the
// test says (its changes in the same trace); each crash state is then
// worked out from the trace and laid into a fresh purge directory, where
// the promise is checked of it directly (no record of the old master lost
// or doubled, another program's flushed records kept, the master's owner,
// mode and attributes kept, a whole master under its name where the run
// builds the new master beside it) and the next runs must keep it
// (lifecycle_check.h).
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
  // Only what was flushed: a file's data and metadata as of its last fsync,
  // DATA's names as of its last flush (a new file, a rename or a delete
  // since has not happened).
  kStrict,
  // Strict, plus any prefix of the changes not yet flushed, in the order the
  // program made them, the last of them, when a write, cut at a 512-byte
  // boundary of the file.
  kInOrder,
  // The journaling file systems' own (ext4 data=ordered, xfs): DATA's names
  // and the files' metadata as last flushed and any prefix of the later
  // changes to them, in the order made; each file's data as last flushed
  // and, apart from the names and from the other files, any of its later
  // writes' 512-byte sectors of the file, its length that after any of them,
  // a sector that never landed reading as zeros; but data past the file's
  // flushed length (its blocks allocated, its length set, in the journal)
  // lands only with every name and metadata change made before it. Of the
  // many subsets of sectors a sample (FileSystemSample, below), two files'
  // samples crossed. Conservative where it simplifies: a flush of DATA is
  // not taken to commit the files' metadata, nor a file's flush the names
  // before it, as ext4's and xfs's do.
  kFileSystem,
  // btrfs: the file-system model, and besides the name changes that a
  // file's flush since DATA's last flush logged, with no regard to their
  // order among the rest: its log tree keeps, at a file's fsync, that
  // file's own names (and those of a file that held a name it took), not
  // its neighbours'.
  kBtrfs,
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

// One change the run (or another program beside it) made in DATA, as the
// trace has it.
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
    kOwner,            // `file`'s owner and group, and its mode after
    kMode,             // `file`'s mode
    kSetAttribute,     // `attribute` of `file` set (its value's `length` bytes)
    kRemoveAttribute,  // `attribute` of `file` removed
    kFileFlush,
    kDirectoryFlush
  };
  Kind kind = kCreate;
  int64_t operation = 0;           // the interposer's number of it, from 1
  int file = -1;                   // all but the name changes, and create, link file
  std::string name, to;            // names in DATA: create, rename, exchange, link, delete
  int64_t offset = 0, length = 0;  // write (its bytes at tracePosition), resize (length)
  int64_t tracePosition = 0;
  int64_t owner = -1, group = -1;  // create, new file, owner
  uint32_t mode = 0;               // create, new file and the metadata: the mode after it
  std::string attribute;           // set (its value at tracePosition) and remove
  bool beside = false;             // made by the other program beside the run
  std::vector<int> involved = {};  // a name change: the files whose names it changes
};

// A file's owner, group, mode (with its type bits) and extended attributes
// (the security namespace apart, which the host's own modules set).
struct FileMetadata {
  int64_t owner = -1, group = -1;
  uint32_t mode = 0;
  std::map<std::string, std::string> attributes;
  bool operator==(const FileMetadata&) const = default;
};
FileMetadata MetadataOf(const std::string& path);
std::string ToString(const FileMetadata& metadata);
// The name of the attribute of a stopped run's note (master/own_bytes_note.h).
extern const char kRunNoteAttribute[];

// A run recorded: DATA as the run found it (file i's bytes are kept as
// found-i in `store`), the operations the interposer numbered and the
// changes it traced. `environment` adds to the interposer's settings;
// `command`, when given, runs in place of the program (with `arguments`
// after it); `beside`, when given, is a command (the program and its
// arguments) started in the same directory just before the run, under the
// interposer too, sharing its numbering and its trace (its changes marked
// `beside`), and waited for after it: another program beside the run.
// Recording checks the trace: replayed whole it lays what the run left
// (bytes, names, metadata); and once the run has ended, what it left is on
// stable storage (a complete run's files, names and metadata what the
// strict model keeps after its last operation, and any run's note on a
// file the strict model keeps there).
struct RecordedRun {
  RecordedRun(const std::string& dir, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment = {}, const std::string& command = "",
              const std::vector<std::string>& beside = {});
  TempDir store;
  std::map<std::string, int> found;               // DATA's names before the run, to files 0, 1, ...
  std::vector<std::string> operations;            // "kind path", the cuts fall between them
  std::vector<TracedChange> changes;              // in the order of their operations
  std::map<int, std::vector<size_t>> contentOf;   // each file's writes and resizes
  std::map<int, std::vector<size_t>> metadataOf;  // each file's metadata changes
  std::map<int, FileMetadata> firstMetadata;      // as found, or as the run made it
  std::map<uint64_t, int> fileOfInode;
  ProgramRun run;
  int besideExitStatus = -1;
};

// In the file-system models, what reached the disk of one file's writes and
// resizes made since its last flush.
struct FileCut {
  std::vector<bool> sectors;  // of those writes' pieces in 512-byte sectors of the file, in order
  int sizedBy = 0;            // the file's length is that after the first this many of them
};

// Moves `step` in the run's changes; each change is then an operation of
// its own (the cuts fall between every two).
void MoveStep(RecordedRun* run, MovedStep step);

// Where the power fails, and in the in-order model how much of what was
// not flushed still reached the disk; in the file-system models how much of
// DATA's names and the files' metadata, and of each file's data.
struct PowerCut {
  int64_t after = 0;                  // after this many operations
  int landed = 0;                     // of the changes not yet flushed, the first this many;
                                      // file systems: of the name and metadata changes
  int64_t lastWriteBytes = -1;        // the last of those, a write: only its first this many bytes
  std::map<int, FileCut> files = {};  // file systems: the files with writes not flushed
};

// Every operation boundary of the run; in order, every prefix of what was
// not flushed at each, a write that ends one cut at its first, middle and
// last 512-byte boundary besides landing whole (another program's writes
// land whole or not at all: a record of its own torn by the cut is its own
// affair); file systems, every prefix of the name and metadata changes not
// flushed with each of the data samples (FileSystemSample) of the files,
// two files' crossed: every pair where they are few, else each with the
// same and with the one half a sample away.
std::vector<PowerCut> EveryCut(const RecordedRun& run, CutModel model,
                               IgnoredFlush ignored = IgnoredFlush::kNone);

// The file-system models' sample of what may have reached the disk of a
// file's writes since its last flush, at its length after the last of them
// unless said: none of them (at the length flushed, and at the full one,
// where every sector reads as zeros); all of them; each write all or
// nothing (every combination of up to four writes; of more, each alone
// landed and each alone lost); all but one write's first 4 KiB block, all
// but its last; one write's first block and its last torn, their second
// halves lost; and four subsets of the sectors at random (each sector in or
// out with even chances, at a length at random), drawn from a seed that
// the changes not flushed decide, so that a cut leaving the same changes
// draws the same. Another program's writes: every prefix of them, whole.
std::vector<FileCut> FileSystemSample(const RecordedRun& run, const std::vector<size_t>& content);

// `count` cuts at random operation boundaries: in order, each with a
// random prefix of what was not flushed and a random cut of its last write;
// file systems, a random prefix of the name and metadata changes and, for
// each file, each write landed whole, lost or in a random subset of its
// sectors, at a random length.
std::vector<PowerCut> RandomCuts(const RecordedRun& run, int count, uint64_t seed,
                                 CutModel model = CutModel::kInOrder);

// Lays what the cut leaves into DATA/ of `dir` (and the configuration).
void LayCut(const RecordedRun& run, const PowerCut& cut, CutModel model, const TempDir& dir);

// What a run's states must keep beyond the purge's masters: the records
// another program added (each a LastingRecord, in the order it wrote them,
// to the master beside the run or before it to a file the run found), and
// the master's metadata (the run's note apart).
struct Kept {
  std::vector<std::string> added = {};
  FileMetadata master;
};

// The metadata Kept wants of a run's master: that of the file it found under
// the master's name (else the backup's), the run's note left out.
FileMetadata MastersMetadata(const RecordedRun& run);

// For each cut: lays what it leaves into a fresh purge directory and checks
// the promise of it directly (above; `tally->masterAlwaysWhole`: a whole
// master under the master's name), then, where no other program added
// records, finds its row of the lifecycle table with `purge`'s masters and
// has the next runs keep the promise (ExpectTheNextRunsKeepThePromise);
// where one did, finds the row by the records and has a check change
// nothing, a purge complete or stop touching nothing, a recovery complete
// and a purge leave the new master with every record that program flushed
// once; the final master keeps the master's metadata. A state that cuts
// leave alike is checked once: in this call, and in any other call on the
// same run that shares `checked` (the row each state's check found, and
// whether a recovery mended it; a model's states often another's), where
// the tally counts it again without running it again. A failure names the
// cut and what it left.
struct CheckedState {
  Lifecycle row;
  bool restored;
};
using CheckedStates = std::map<std::string, CheckedState>;
void CheckCuts(const RecordedRun& run, const std::vector<PowerCut>& cuts, CutModel model,
               IgnoredFlush ignored, const PurgeCase& purge, const Kept& kept, ProofTally* tally,
               CheckedStates* checked = nullptr);

// "N cuts, S distinct crash states (N master untouched, ...; a recovery
// mended it in R)".
std::string CutsSummary(const ProofTally& tally);
