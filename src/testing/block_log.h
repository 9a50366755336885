#pragma once

// A block device's writes and flushes, logged, and the crash states they
// allow. The logger (block_logger.cc) serves one image as a file on a FUSE
// mount of its own; a loop device over that file, in direct I/O, hands it
// each write the file system sends, in order, and each flush (a flush or a
// forced unit access reaching the loop device becomes an fsync of its
// file). Once told to record, the logger appends each write, each range
// zeroed or discarded and each flush to its log, and serves the image as
// it was plus what it logged; told to replay, it serves the image plus a
// chosen set of logged writes (and keeps the writes made on top of that in
// a scratch file, dropped at the next replay): a crash state made without
// copying the image.
//
// The crash states are those of a device with a volatile cache: at a power
// cut every write before the last flush is kept, and of the writes since
// (the cut's epoch) any subset, a write cut at a 512-byte sector.

#include <cstdint>
#include <string>
#include <vector>

// The log's layout: one entry after another, a write's bytes right after
// its entry. A mark is the test's, where it told the logger to put one.
enum class BlockLogKind : uint32_t { kWrite = 1, kZeros = 2, kFlush = 3, kMark = 4 };
struct BlockLogEntry {
  BlockLogKind kind;
  uint32_t unused;
  int64_t offset;  // of the device, in bytes (a write, zeros)
  int64_t length;
};

// The logger's commands, each written alone to the file kBlockControl
// beside the device: start logging; log a mark; stop logging (what is
// written later goes to the scratch file); serve the state a file names
// (one line per logged entry to land, "INDEX BYTES", in the log's order:
// the entry's first BYTES, all of them for a whole write).
constexpr char kBlockDevice[] = "device";
constexpr char kBlockControl[] = "control";
constexpr char kRecordCommand[] = "record";
constexpr char kMarkCommand[] = "mark";
constexpr char kStopCommand[] = "stop";
constexpr char kReplayCommand[] = "replay ";

struct LoggedEntry {
  BlockLogKind kind;
  int64_t offset, length;
};
std::vector<LoggedEntry> ReadBlockLog(const std::string& path);

// A crash state: every write of the epochs before `epoch` whole, and of the
// writes of `epoch` (those between its flush and the next) `writes`, in the
// log's order, the last of them cut to its first `tornBytes` where that is
// not -1.
struct ReplayState {
  enum Kind { kPrefix, kSubset, kTorn };
  Kind kind = kPrefix;
  int epoch = 0;
  std::vector<int> writes = {};  // indexes into the log
  int64_t tornBytes = -1;
};

// The log's epochs: the indexes of the writes (and zeroed ranges) of each,
// the first before the first flush, the last after the last (empty when
// the log ends on a flush). Marks are in none.
std::vector<std::vector<int>> EpochsOf(const std::vector<LoggedEntry>& log);

// At least `count` distinct states where the log allows that many (fewer
// only where it holds fewer): the state at each flush and the state at the
// log's end, then, spread over the epochs by how many writes each holds,
// prefixes of an epoch's writes, prefixes whose next write is torn at a
// sector, and random subsets, drawn from `seed`. No write is cut inside
// one of `whole`, bytes the file system reads back whole or not at all.
struct WholeBytes {
  int64_t start, end;
};
std::vector<ReplayState> PlanReplay(const std::vector<LoggedEntry>& log, int count, uint64_t seed,
                                    const std::vector<WholeBytes>& whole = {});

// The lines of the replay command's file for `state`.
std::string StateWritesText(const std::vector<LoggedEntry>& log, const ReplayState& state);

std::string NameOf(ReplayState::Kind kind);
