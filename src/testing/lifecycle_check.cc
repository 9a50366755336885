#include "testing/lifecycle_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "screen/exit_status.h"

namespace {

// Eight bytes at a time: fast enough for files of hundreds of MiB, and any
// change of a byte or of the length changes it (no adversary here).
uint64_t Mix(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
  return hash ^ (hash >> 29);
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

FileDigest DigestOf(const std::string& path, int64_t length) {
  FileDigest digest;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return digest;
  digest.exists = true;
  digest.size = -1;
  if (!S_ISREG(info.st_mode)) return digest;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return digest;
  std::vector<char> chunk(1 << 20);
  uint64_t hash = 0x243F6A8885A308D3ull;
  int64_t total = 0;
  for (;;) {
    int64_t want = static_cast<int64_t>(chunk.size());
    if (length >= 0) want = std::min(want, length - total);
    if (want == 0) break;
    ssize_t got = read(fd, chunk.data(), want);
    if (got < 0) {
      close(fd);
      return digest;
    }
    if (got == 0) break;
    ssize_t i = 0;
    for (; i + 8 <= got; i += 8) {
      uint64_t word;
      std::memcpy(&word, chunk.data() + i, 8);
      hash = Mix(hash, word);
    }
    // A chunk holds a multiple of 8 bytes except at the end of what is hashed.
    for (; i < got; ++i) hash = Mix(hash, static_cast<unsigned char>(chunk[i]));
    total += got;
  }
  close(fd);
  digest.size = total;
  digest.hash = Mix(hash, static_cast<uint64_t>(total));
  return digest;
}

void PrintTo(const FileDigest& digest, std::ostream* out) { *out << ToString(digest); }

std::string ToString(const FileDigest& digest) {
  if (!digest.exists) return "nothing";
  if (digest.size < 0) return "no regular file";
  return std::to_string(digest.size) + " bytes, hash " + std::to_string(digest.hash);
}

std::string NameOf(Lifecycle row) {
  switch (row) {
    case Lifecycle::kBeforeRename: return "before the rename";
    case Lifecycle::kAfterRename: return "after the rename";
    case Lifecycle::kUnderBothNames: return "under both names";
    case Lifecycle::kDuringPass: return "during the pass";
    case Lifecycle::kAfterRemoveBackup: return "after RemoveBackup";
    case Lifecycle::kRecordsAtRisk: return "RECORDS AT RISK";
  }
  return "?";
}

void PrintTo(Lifecycle row, std::ostream* out) { *out << NameOf(row); }

PurgeCase SmallPurgeCase(const TempDir& dir, const std::string& oldMaster,
                         const std::string& newMaster) {
  LayPurge(dir, oldMaster);
  PurgeCase purge;
  purge.dir = dir.path;
  purge.oldMaster = DigestOf(purge.Master());
  purge.newMasterFile = dir.File("expected-new-master");
  WriteBytes(purge.newMasterFile, newMaster);
  purge.newMaster = DigestOf(purge.newMasterFile);
  return purge;
}

Lifecycle LifecycleOf(const PurgeCase& purge) {
  FileDigest master = DigestOf(purge.Master());
  FileDigest backup = DigestOf(purge.Backup());
  if (master == purge.oldMaster && !backup.exists) return Lifecycle::kBeforeRename;
  if (!master.exists && backup == purge.oldMaster) return Lifecycle::kAfterRename;
  if (master == purge.oldMaster && backup == purge.oldMaster) return Lifecycle::kUnderBothNames;
  if (backup == purge.oldMaster && master.size >= 0 && master.size <= purge.newMaster.size &&
      master == DigestOf(purge.newMasterFile, master.size))
    return Lifecycle::kDuringPass;
  if (master == purge.newMaster && !backup.exists) return Lifecycle::kAfterRemoveBackup;
  ADD_FAILURE() << "records at risk: master holds " << ToString(master) << ", backup holds "
                << ToString(backup) << "; the old master was " << ToString(purge.oldMaster)
                << ", the new master must be " << ToString(purge.newMaster);
  return Lifecycle::kRecordsAtRisk;
}

namespace {

// A file's state to the nanosecond: what a check must leave as it is.
struct EntryState {
  FileDigest digest;
  int64_t modified = 0, changed = 0, accessed = 0;
  bool operator==(const EntryState&) const = default;
};

void PrintTo(const EntryState& state, std::ostream* out) {
  *out << ToString(state.digest) << ", times " << state.modified << " " << state.changed << " "
       << state.accessed;
}

int64_t Nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::map<std::string, EntryState> StatesIn(const std::string& dir) {
  std::map<std::string, EntryState> states;
  for (const std::string& name : NamesIn(dir)) {
    std::string path = dir + "/" + name;
    struct stat info {};
    lstat(path.c_str(), &info);
    states[name] = {DigestOf(path), Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim),
                    Nanoseconds(info.st_atim)};
  }
  return states;
}

const char kCanRestore[] = "--recover can restore DATA\\SWAPWELL.BAK.\n";
const char kFound[] = "Found DATA\\SWAPWELL.BAK left by an unfinished purge.\n";
const char kNextStep[] = "swapwell-purge --check SWAPWELL.CFG says what to do.\n";

}  // namespace

Recovered ExpectTheNextRunsKeepThePromise(const PurgeCase& purge, Lifecycle row,
                                          const PurgeRunner& run, bool purgeAfterRecovery) {
  SCOPED_TRACE("the next runs, from the state " + NameOf(row));
  if (row == Lifecycle::kRecordsAtRisk) {
    ADD_FAILURE() << "no next run can mend records at risk";
    return Recovered::kNothing;
  }
  std::string data = purge.dir + "/DATA";
  bool mid = row == Lifecycle::kAfterRename || row == Lifecycle::kUnderBothNames ||
             row == Lifecycle::kDuringPass;

  // A check reports the state and changes nothing, not even a file's times.
  auto before = StatesIn(data);
  ProgramRun check = run({"--check", "SWAPWELL.CFG"});
  std::string report = RowsFrom(check.output, 12);
  if (row == Lifecycle::kAfterRename) {
    EXPECT_EQ(check.exitStatus, kExitFatalStop);
    EXPECT_EQ(report, "Can't find DATA\\SWAPWELL.DAT - FATAL!\n" + std::string(kFound) + kCanRestore);
  } else if (row == Lifecycle::kUnderBothNames || row == Lifecycle::kDuringPass) {
    EXPECT_EQ(check.exitStatus, kExitFatalStop);
    EXPECT_EQ(report, kFound + std::string(kCanRestore) + "See docs - FATAL!\n");
  } else {
    EXPECT_EQ(check.exitStatus, kExitComplete) << check.output;
    EXPECT_TRUE(report.starts_with("                        Total records processed:")) << report;
  }
  EXPECT_EQ(check.errorOutput, check.exitStatus == kExitComplete ? "" : report);
  EXPECT_EQ(StatesIn(data), before) << "a check changed a file";

  // A purge completes from the first and the last row; from the others it
  // stops, touching nothing.
  before = StatesIn(data);
  ProgramRun next = run({"SWAPWELL.CFG"});
  if (!mid) {
    EXPECT_EQ(next.exitStatus, kExitComplete) << next.output;
    EXPECT_EQ(next.errorOutput, "");
    EXPECT_EQ(LifecycleOf(purge), Lifecycle::kAfterRemoveBackup);
  } else {
    EXPECT_EQ(next.exitStatus, kExitFatalStop);
    EXPECT_EQ(RowsFrom(next.output, 12),
              row == Lifecycle::kAfterRename
                  ? "Can't find DATA\\SWAPWELL.DAT - FATAL!\n" + std::string(kFound) + kNextStep
                  : kFound + std::string(kNextStep) + "See docs - FATAL!\n")
        << next.output;
    EXPECT_EQ(next.errorOutput, RowsFrom(next.output, 12));
    EXPECT_EQ(StatesIn(data), before);
  }

  // A recovery brings the old master back, and a purge then leaves what an
  // uninterrupted purge leaves.
  ProgramRun recover = run({"--recover", "SWAPWELL.CFG"});
  EXPECT_EQ(recover.exitStatus, kExitComplete) << recover.output;
  EXPECT_EQ(recover.errorOutput, "");
  EXPECT_EQ(RowsFrom(recover.output, 12),
            mid ? "Restored DATA\\SWAPWELL.DAT from DATA\\SWAPWELL.BAK.\nRun the purge again.\n"
                : "Nothing to recover: no DATA\\SWAPWELL.BAK.\n");
  EXPECT_EQ(LifecycleOf(purge), mid ? Lifecycle::kBeforeRename : Lifecycle::kAfterRemoveBackup);
  if (mid && purgeAfterRecovery) {
    ProgramRun last = run({"SWAPWELL.CFG"});
    EXPECT_EQ(last.exitStatus, kExitComplete) << last.output;
    EXPECT_EQ(LifecycleOf(purge), Lifecycle::kAfterRemoveBackup);
  }
  return mid ? Recovered::kRestored : Recovered::kNothing;
}
