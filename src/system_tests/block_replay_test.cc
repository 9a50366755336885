// Power cuts at the block layer of a real file system: the program as
// shipped runs on ext4, xfs or btrfs made on a block device whose writes
// and flushes are logged (testing/block_log.h); then each crash state the
// log allows is rebuilt, mounted (the file system's own recovery runs: its
// journal replayed, its orphans let go, btrfs's log tree replayed) and
// checked, and the next runs must keep the promise. Run by
// cmake/run-block-replay, as root in namespaces of its own, one file system
// a run (SWAPWELL_BLOCK_FILE_SYSTEM); skipped elsewhere.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "screen/exit_status.h"
#include "testing/block_log.h"
#include "testing/large_master.h"
#include "testing/lifecycle_check.h"
#include "testing/logged_device.h"
#include "testing/proof_summary.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"
#include "testing/purge_runs_posix.h"
#include "testing/test_files.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// The file system this run makes, or nullptr (the test is then skipped).
const BlockFileSystem* ChosenFileSystem() {
  const char* name = std::getenv("SWAPWELL_BLOCK_FILE_SYSTEM");
  return name == nullptr ? nullptr : BlockFileSystemNamed(name);
}

// How many states each run replays at least.
int StatesPerRun() {
  const char* count = std::getenv("SWAPWELL_BLOCK_STATES");
  return count == nullptr || *count == '\0' ? 200 : std::atoi(count);
}

// A file system on the logged device, made in a fresh image and mounted at
// `mount` with the logger passing its writes through to the image.
struct LoggedFileSystem {
  explicit LoggedFileSystem(const BlockFileSystem& made) : kind(made) {
    std::filesystem::create_directory(mount);
    std::string refused = MakeFileSystem(kind, image);
    if (!refused.empty()) {
      failure = refused;
      return;
    }
    logger = std::make_unique<BlockLogger>(image, work.path);
    if (!logger->failure.empty()) {
      failure = logger->failure;
      return;
    }
    Attach();
  }
  ~LoggedFileSystem() {
    if (mounted) UnmountFileSystem(mount);
  }
  // Mounts what the logger serves now.
  void Attach() {
    LoopDevice loop(logger->Device());
    if (loop.path.empty()) {
      failure = loop.failure;
      return;
    }
    failure = MountFileSystem(kind, loop.path, mount);
    mounted = failure.empty();
  }
  std::string Detach() {
    mounted = false;
    return UnmountFileSystem(mount);
  }

  const BlockFileSystem& kind;
  TempDir work;
  std::string image = work.File("image");
  std::string mount = work.File("mount");
  std::unique_ptr<BlockLogger> logger;
  bool mounted = false;
  std::string failure;  // "" once mounted
};

std::string Pattern(char byte, size_t length) { return std::string(length, byte); }

// Writes `bytes` at `offset` of the device, past its cache.
void WriteDirect(int fd, const std::string& bytes, int64_t offset) {
  void* buffer = nullptr;
  ASSERT_EQ(posix_memalign(&buffer, 4096, bytes.size()), 0);
  std::memcpy(buffer, bytes.data(), bytes.size());
  EXPECT_EQ(pwrite(fd, buffer, bytes.size(), offset), static_cast<ssize_t>(bytes.size()))
      << strerror(errno);
  free(buffer);
}

std::string ReadDevice(const std::string& device, int64_t offset, size_t length) {
  std::ifstream file(device, std::ios::binary);
  file.seekg(offset);
  std::string bytes(length, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(length));
  return bytes;
}

// The log's entries in short, flushes one after another as one.
std::string KindsOf(const std::vector<LoggedEntry>& log) {
  std::string kinds;
  for (const LoggedEntry& entry : log) {
    switch (entry.kind) {
      case BlockLogKind::kFlush:
        if (!kinds.ends_with("flush ")) kinds += "flush ";
        break;
      case BlockLogKind::kMark: kinds += "mark "; break;
      case BlockLogKind::kWrite:
      case BlockLogKind::kZeros:
        kinds += (entry.kind == BlockLogKind::kWrite ? "write " : "zeros ") +
                 std::to_string(entry.offset) + "+" + std::to_string(entry.length) + " ";
    }
  }
  return kinds;
}

}  // namespace

// Each logged write's bytes (zeros for a range zeroed, "" for a flush or a
// mark), in the log's order.
std::vector<std::string> LoggedBytes(const std::string& path, const std::vector<LoggedEntry>& log) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::string> bytes;
  for (const LoggedEntry& entry : log) {
    file.seekg(static_cast<std::streamoff>(sizeof(BlockLogEntry)), std::ios::cur);
    bytes.emplace_back();
    if (entry.kind == BlockLogKind::kZeros) bytes.back().assign(entry.length, '\0');
    if (entry.kind != BlockLogKind::kWrite) continue;
    bytes.back().resize(entry.length);
    file.read(bytes.back().data(), static_cast<std::streamsize>(entry.length));
  }
  return bytes;
}

// The logger itself, on a bare device: the writes in the order the device
// got them, a flush and a write with forced unit access as flushes (the
// loop device turns both into an fsync of its file), and each replayed
// state the device exactly as its writes leave it, laid one over another
// (overlapping writes, torn ones, the writes made on the state before gone);
// then, on the file system, that its flushes reach the log: a file's write
// and fsync log its bytes and then a flush.
TEST(BlockReplayTest, TheLogHoldsTheDevicesWritesAndFlushesInOrderAndAStateIsReplayedExactly) {
  if (ChosenFileSystem() == nullptr) GTEST_SKIP() << "run by cmake/run-block-replay, as root";
  TempDir work;
  std::string image = work.File("image");
  WriteBytes(image, "");
  std::filesystem::resize_file(image, 1 << 20);
  std::string why;
  std::vector<LoggedEntry> log;
  {
    BlockLogger logger(image, work.path);
    ASSERT_EQ(logger.failure, "");
    LoopDevice loop(logger.Device());
    ASSERT_NE(loop.path, "") << loop.failure;
    ASSERT_TRUE(logger.Command(kRecordCommand, &why)) << why;
    int fd = open(loop.path.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    ASSERT_GE(fd, 0) << strerror(errno);
    int forced = open(loop.path.c_str(), O_RDWR | O_DIRECT | O_DSYNC | O_CLOEXEC);
    ASSERT_GE(forced, 0) << strerror(errno);
    WriteDirect(fd, Pattern('a', 4096), 0);
    ASSERT_TRUE(logger.Command(kMarkCommand, &why)) << why;
    WriteDirect(fd, Pattern('b', 8192), 65536);
    EXPECT_EQ(fdatasync(fd), 0);
    WriteDirect(forced, Pattern('c', 4096), 4096);
    // Over the ends of two earlier writes, and inside one.
    WriteDirect(fd, Pattern('d', 4096), 2048);
    WriteDirect(fd, Pattern('e', 1024), 66560);
    close(forced);
    close(fd);
    ASSERT_TRUE(logger.Command(kStopCommand, &why)) << why;
    log = ReadBlockLog(logger.log);
    EXPECT_EQ(KindsOf(log),
              "write 0+4096 mark write 65536+8192 flush write 4096+4096 flush write 2048+4096 "
              "write 66560+1024 ");
    std::vector<std::string> bytes = LoggedBytes(logger.log, log);

    for (const ReplayState& state : PlanReplay(log, 40, 5)) {
      std::string writes = StateWritesText(log, state);
      SCOPED_TRACE(writes);
      // The device as the state's writes leave it, one over another.
      std::string expected(81920, '\0');
      std::istringstream landed(writes);
      size_t index = 0;
      int64_t length = 0;
      while (landed >> index >> length)
        expected.replace(log[index].offset, length, bytes[index], 0, length);
      ASSERT_TRUE(logger.Replay(log, state, &why)) << why;
      LoopDevice replayed(logger.Device());
      ASSERT_NE(replayed.path, "") << replayed.failure;
      std::string device = ReadDevice(replayed.path, 0, expected.size());
      for (size_t at = 0; at < expected.size(); at += 512)
        ASSERT_EQ(device.substr(at, 512), expected.substr(at, 512)) << "at " << at;
      // Written on the state, gone with it.
      int scribbled = open(replayed.path.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
      ASSERT_GE(scribbled, 0) << strerror(errno);
      WriteDirect(scribbled, Pattern('x', 73728), 0);
      close(scribbled);
    }
  }

  const BlockFileSystem& kind = *ChosenFileSystem();
  LoggedFileSystem logged(kind);
  ASSERT_EQ(logged.failure, "") << "the logged file system";
  ASSERT_EQ(FlushFileSystem(logged.mount), "");
  ASSERT_TRUE(logged.logger->Command(kRecordCommand, &why)) << why;
  const std::string marked = Pattern('m', 65536);
  std::string file = logged.mount + "/flushed";
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, marked.data(), marked.size()), static_cast<ssize_t>(marked.size()));
  ASSERT_EQ(fsync(fd), 0);
  close(fd);
  ASSERT_TRUE(logged.logger->Command(kStopCommand, &why)) << why;
  log = ReadBlockLog(logged.logger->log);
  // The file's bytes, found in the logged writes, and a flush after them.
  std::vector<std::string> bytes = LoggedBytes(logged.logger->log, log);
  int found = -1, flushAfter = -1;
  for (size_t i = 0; i < log.size(); ++i) {
    if (found < 0 && bytes[i].find(marked) != std::string::npos) found = static_cast<int>(i);
    if (found >= 0 && flushAfter < 0 && log[i].kind == BlockLogKind::kFlush)
      flushAfter = static_cast<int>(i);
  }
  EXPECT_GE(found, 0) << kind.name << ": the file's bytes in no logged write: " << KindsOf(log);
  EXPECT_GT(flushAfter, found) << kind.name
                               << ": no flush after the file's bytes: " << KindsOf(log);
  AddToProofSummary(kind.name + ": the block log: each write and flush of a bare device in " +
                    "order, each replayed state exactly its writes; a file's fsync logged " +
                    "its bytes (write " + std::to_string(found) + ") and then a flush (entry " +
                    std::to_string(flushAfter) + " of " + std::to_string(log.size()) + ")");
}

namespace {

const std::vector<std::string> kPurge = {"SWAPWELL.CFG"};
const std::vector<std::string> kRecover = {"--recover", "SWAPWELL.CFG"};

// 2 MB, the new master in 3 of the program's writes.
constexpr int64_t kRecords = 7'500;

// The purge directory on the file system, its masters beside the image.
PurgeCase LayPurgeOn(const LoggedFileSystem& logged) {
  PurgeCase purge;
  purge.dir = logged.mount + "/purge";
  std::filesystem::create_directories(purge.dir + "/DATA");
  WriteConfig(purge.dir, "DATA\\");
  purge.newMasterFile = logged.work.File("expected-new-master");
  WriteLargeMasters(kRecords, purge.Master(), purge.newMasterFile);
  purge.oldMaster = DigestOf(purge.Master());
  purge.newMaster = DigestOf(purge.newMasterFile);
  return purge;
}

// Stops a purge of `purge` at its middle write where the master is renamed
// aside and the exchange refused (the fault interposer does all three),
// which leaves the backup beside the first part of the new master. Which
// write that is, a purge of a copy beside the image says.
void LayStoppedPurge(const LoggedFileSystem& logged, const PurgeCase& purge) {
  TempDir copy;
  std::filesystem::create_directory(copy.File("DATA"));
  WriteConfig(copy.path, "DATA\\");
  std::filesystem::copy_file(purge.Master(), copy.File("DATA/SWAPWELL.DAT"));
  std::string operations = logged.work.File("operations");
  ProgramRun counted = RunPurge(
      kPurge, copy.path,
      WithFaultInterposer(copy.path, {"SWAPWELL_FAULT_NO_EXCHANGE=1", "SWAPWELL_FAULT_NO_TMPFILE=1",
                                      "SWAPWELL_FAULT_LOG=" + operations}));
  ASSERT_EQ(counted.exitStatus, kExitComplete) << counted.output;
  std::vector<std::string> writes;
  std::istringstream lines(ReadBytes(operations));
  std::string number, kind, path;
  while (lines >> number >> kind >> path)
    if (kind == "write") writes.push_back(number);
  ASSERT_FALSE(writes.empty());
  ProgramRun stopped =
      RunPurge(kPurge, purge.dir,
               WithFaultInterposer(
                   purge.dir, {"SWAPWELL_FAULT_AT=" + writes[writes.size() / 2],
                               "SWAPWELL_FAULT_NO_EXCHANGE=1", "SWAPWELL_FAULT_NO_TMPFILE=1"}));
  ASSERT_EQ(stopped.exitStatus, kExitFailure) << stopped.output;
  ASSERT_EQ(LifecycleOf(purge), Lifecycle::kOldMasterAside);
}

// A run recorded on the logged device and every crash state it allows.
struct ReplayPlan {
  std::string name;
  std::vector<std::vector<std::string>> runs;  // recorded one after the other
  bool stoppedFirst;                           // after a stopped purge
  // Another program flushes the file system over and over meanwhile, as
  // an application's fsync or the file system's own commit would at any
  // moment of a longer run: each commits what the run has changed so far.
  // The run is held up after each call that reads or changes the data
  // files, long enough for flushes to land between any two of its steps.
  bool flushedAlongside;
};

// The calls of a run held up, and for how long (microseconds).
const char kHeldUpCalls[] =
    "openat,read,pread64,write,pwrite64,writev,pwritev,ftruncate,fallocate,fsync,fdatasync,"
    "linkat,renameat2,unlinkat,fchown,fchmod,fsetxattr,fremovexattr";
constexpr int kHeldUpFor = 10'000;

// The prefix that runs the program under strace, each of kHeldUpCalls
// held up on its way out.
std::vector<std::string> HeldUpAfterEachStep() {
  return {"strace",
          "-f",
          "-qq",
          "-o",
          "/dev/null",
          "-e",
          "signal=none",
          "-e",
          std::string("trace=") + kHeldUpCalls,
          "-e",
          std::string("inject=") + kHeldUpCalls + ":delay_exit=" + std::to_string(kHeldUpFor)};
}

// Flushes the file system at `dir` every millisecond until it goes; counts
// the flushes.
struct FlushingNeighbour {
  explicit FlushingNeighbour(const std::string& dir, bool start) {
    if (start)
      thread = std::thread([this, dir] {
        while (!done) {
          if (FlushFileSystem(dir).empty()) ++flushes;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
  }
  ~FlushingNeighbour() {
    done = true;
    if (thread.joinable()) thread.join();
  }
  std::atomic<bool> done = false;
  std::atomic<int> flushes = 0;
  std::thread thread;
};

// Whether SWAPWELL.DAT holds a whole master, the old one or the complete
// new one: once it does, no power cut may leave it otherwise.
bool HoldsAWholeMaster(const PurgeCase& purge) {
  FileDigest master = DigestOf(purge.Master());
  return master == purge.oldMaster || master == purge.newMaster;
}

// The state, and the device's bytes each of its epoch's writes lands.
std::string Describe(const std::vector<LoggedEntry>& log, const ReplayState& state, size_t epochs,
                     size_t epochWrites) {
  std::string landed;
  for (size_t k = 0; k < state.writes.size(); ++k) {
    const LoggedEntry& entry = log[state.writes[k]];
    bool torn = k + 1 == state.writes.size() && state.tornBytes >= 0;
    landed += (k == 0 ? " (" : ", ") + std::to_string(entry.offset) + "+" +
              std::to_string(torn ? state.tornBytes : entry.length) +
              (torn ? " of " + std::to_string(entry.length) : "");
  }
  return "epoch " + std::to_string(state.epoch) + " of " + std::to_string(epochs) + ", " +
         NameOf(state.kind) + ": " + std::to_string(state.writes.size()) + " of its " +
         std::to_string(epochWrites) + " writes" + (landed.empty() ? "" : landed + ")");
}

// The log's index of each epoch's first entry.
std::vector<size_t> EpochStarts(const std::vector<LoggedEntry>& log) {
  std::vector<size_t> starts = {0};
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i].kind == BlockLogKind::kFlush) starts.push_back(i + 1);
  return starts;
}

void ReplayPowerCuts(const ReplayPlan& plan) {
  const BlockFileSystem* kind = ChosenFileSystem();
  if (kind == nullptr) GTEST_SKIP() << "run by cmake/run-block-replay, as root";
  SCOPED_TRACE(kind->name + ", " + plan.name);
  Clock::time_point start = Clock::now();
  LoggedFileSystem logged(*kind);
  ASSERT_EQ(logged.failure, "") << "the logged file system";
  PurgeCase purge = LayPurgeOn(logged);
  if (plan.stoppedFirst) {
    ASSERT_NO_FATAL_FAILURE(LayStoppedPurge(logged, purge));
  }
  double laid = SecondsSince(start);

  // The runs, logged from a state on stable storage on, each followed by a
  // flush of everything (what the host would write back later, logged
  // too). From the first run that finds SWAPWELL.DAT a whole master on,
  // every state must hold one there.
  start = Clock::now();
  std::string why;
  ASSERT_EQ(FlushFileSystem(logged.mount), "");
  ASSERT_TRUE(logged.logger->Command(kRecordCommand, &why)) << why;
  // A mark in the log where the master is first whole.
  bool marked = false;
  auto markWhenWhole = [&] {
    if (marked || !HoldsAWholeMaster(purge)) return;
    ASSERT_TRUE(logged.logger->Command(kMarkCommand, &why)) << why;
    marked = true;
  };
  markWhenWhole();
  int neighbourFlushes = 0;
  {
    FlushingNeighbour neighbour(logged.mount, plan.flushedAlongside);
    for (const std::vector<std::string>& arguments : plan.runs) {
      ProgramRun run =
          RunPurge(arguments, purge.dir,
                   plan.flushedAlongside ? HeldUpAfterEachStep() : std::vector<std::string>{});
      EXPECT_EQ(run.exitStatus, kExitComplete) << run.output << run.errorOutput;
      ASSERT_EQ(FlushFileSystem(logged.mount), "");
      markWhenWhole();
    }
    neighbourFlushes = neighbour.flushes;
  }
  EXPECT_EQ(LifecycleOf(purge), Lifecycle::kBackupDeleted);
  ASSERT_EQ(FlushFileSystem(logged.mount), "");
  ASSERT_TRUE(logged.logger->Command(kStopCommand, &why)) << why;
  ASSERT_EQ(logged.Detach(), "");
  std::vector<LoggedEntry> log = ReadBlockLog(logged.logger->log);
  double recorded = SecondsSince(start);

  start = Clock::now();
  std::vector<std::vector<int>> epochs = EpochsOf(log);
  std::vector<size_t> epochStarts = EpochStarts(log);
  // The states held to a whole master: those that keep every write logged
  // before the mark.
  int64_t lastWriteUnheld = -1;
  bool markFound = false;
  for (size_t i = 0; i < log.size() && !markFound; ++i) {
    markFound = log[i].kind == BlockLogKind::kMark;
    if (log[i].kind == BlockLogKind::kWrite || log[i].kind == BlockLogKind::kZeros)
      lastWriteUnheld = static_cast<int64_t>(i);
  }
  std::vector<ReplayState> states = PlanReplay(log, StatesPerRun(), 31, kind->whole);
  ProofTally tally;
  PurgeRunner runner = [&](const std::vector<std::string>& arguments) {
    return RunPurge(arguments, purge.dir);
  };
  int refused = 0, heldToWhole = 0, whole = 0;
  for (const ReplayState& state : states) {
    SCOPED_TRACE(Describe(log, state, epochs.size(), epochs[state.epoch].size()));
    tally.Count(NameOf(state.kind));
    ASSERT_TRUE(logged.logger->Replay(log, state, &why)) << why;
    logged.Attach();
    if (!logged.mounted) {
      ++refused;
      ADD_FAILURE() << "the state does not mount: " << logged.failure;
      continue;
    }
    Lifecycle row = LifecycleOf(purge);
    if (markFound && static_cast<int64_t>(epochStarts[state.epoch]) > lastWriteUnheld) {
      ++heldToWhole;
      if (HoldsAWholeMaster(purge))
        ++whole;
      else
        ADD_FAILURE() << "no whole master under SWAPWELL.DAT (" << NameOf(row) << "): it holds "
                      << ToString(DigestOf(purge.Master())) << "; the old master was "
                      << ToString(purge.oldMaster) << ", the new master "
                      << ToString(purge.newMaster);
    }
    tally.NextRunsAfter(purge, row, runner);
    EXPECT_EQ(logged.Detach(), "");
  }
  double replayed = SecondsSince(start);

  int64_t writes = 0, flushes = 0;
  for (const LoggedEntry& entry : log) {
    if (entry.kind == BlockLogKind::kFlush) ++flushes;
    if (entry.kind == BlockLogKind::kWrite || entry.kind == BlockLogKind::kZeros) ++writes;
  }
  std::string timing = "laid in " + Seconds(laid) + ", recorded in " + Seconds(recorded) +
                       ", replayed in " + Seconds(replayed);
  std::printf("%s, %s: %zu states; %s\n", kind->name.c_str(), plan.name.c_str(), states.size(),
              timing.c_str());
  std::string count = std::to_string(states.size());
  AddToProofSummary(
      kind->name + ": power cuts at the block layer of " + plan.name + ": " +
      std::to_string(writes) + " writes and " + std::to_string(flushes) + " flushes logged" +
      (plan.flushedAlongside ? " (the other program flushed the file system " +
                                   std::to_string(neighbourFlushes) + " times meanwhile)"
                             : "") +
      ", " + std::to_string(epochs.size()) + " epochs; " + count + " states replayed (" +
      tally.Of(NameOf(ReplayState::kPrefix)) + " prefixes of an epoch, " +
      tally.Of(NameOf(ReplayState::kSubset)) + " subsets, " + tally.Of(NameOf(ReplayState::kTorn)) +
      " with a torn write), each mounted by " + kind->name + "'s own recovery" +
      (refused > 0 ? " (" + std::to_string(refused) + " refused)" : "") + ": " + tally.RowsLeft() +
      "; SWAPWELL.DAT a whole master in " + std::to_string(whole) + " of " +
      std::to_string(heldToWhole) +
      (static_cast<size_t>(heldToWhole) == states.size()
           ? ""
           : " (the states from the recovery's end on; before it, the stopped purge's partial "
             "master)") +
      "; each followed by a check, a next run, a recovery and a purge; " + timing);
}

}  // namespace

TEST(BlockReplayTest, APowerCutAnywhereInAPurgeLosesNoRecord) {
  ReplayPowerCuts({"a purge", {kPurge}, false, false});
}

TEST(BlockReplayTest, APowerCutAnywhereInAPurgeWhileAnotherProgramFlushesLosesNoRecord) {
  if (ChosenFileSystem() != nullptr && RunCommand({"strace", "-V"}, "/").exitStatus != 0) {
    AddToProofSummary(ChosenFileSystem()->name +
                      ": power cuts at the block layer beside another program's flushes skipped, "
                      "no strace to hold the run up between its steps");
    GTEST_SKIP() << "no strace, to hold the run up between its steps";
  }
  ReplayPowerCuts({"a purge while another program flushes the file system between its steps",
                   {kPurge},
                   false,
                   true});
}

// The recovery alone writes little (its names and a delete): the purge the
// manual runs next is logged with it.
TEST(BlockReplayTest, APowerCutAnywhereInARecoveryAfterAStoppedPurgeAndThePurgeLosesNoRecord) {
  ReplayPowerCuts(
      {"a recovery after a stopped purge and the purge after it", {kRecover, kPurge}, true, false});
}
