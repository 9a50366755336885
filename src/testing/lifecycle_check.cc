#include "testing/lifecycle_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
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
    case Lifecycle::kDuringPass: return "during the pass";
    case Lifecycle::kAfterRemoveBackup: return "after RemoveBackup";
    case Lifecycle::kRecordsAtRisk: return "RECORDS AT RISK";
  }
  return "?";
}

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
  if (backup == purge.oldMaster && master.size >= 0 && master.size <= purge.newMaster.size &&
      master == DigestOf(purge.newMasterFile, master.size))
    return Lifecycle::kDuringPass;
  if (master == purge.newMaster && !backup.exists) return Lifecycle::kAfterRemoveBackup;
  ADD_FAILURE() << "records at risk: master holds " << ToString(master) << ", backup holds "
                << ToString(backup) << "; the old master was " << ToString(purge.oldMaster)
                << ", the new master must be " << ToString(purge.newMaster);
  return Lifecycle::kRecordsAtRisk;
}

void ExpectNextRunKeepsThePromise(const PurgeCase& purge, Lifecycle row,
                                  const std::function<ProgramRun()>& runAgain) {
  SCOPED_TRACE("the next run, from the state " + NameOf(row));
  std::vector<std::string> names = NamesIn(purge.dir + "/DATA");
  FileDigest master = DigestOf(purge.Master());
  FileDigest backup = DigestOf(purge.Backup());
  ProgramRun run = runAgain();
  std::string stop;
  switch (row) {
    case Lifecycle::kBeforeRename:
    case Lifecycle::kAfterRemoveBackup:
      EXPECT_EQ(run.exitStatus, kExitComplete) << run.output;
      EXPECT_EQ(run.errorOutput, "");
      EXPECT_EQ(LifecycleOf(purge), Lifecycle::kAfterRemoveBackup);
      return;
    case Lifecycle::kAfterRename:
      stop = "Can't find DATA\\SWAPWELL.DAT - FATAL!\n";
      break;
    case Lifecycle::kDuringPass:
      stop = "Found DATA\\SWAPWELL.BAK left by an unfinished purge.\nSee docs - FATAL!\n";
      break;
    case Lifecycle::kRecordsAtRisk:
      ADD_FAILURE() << "no next run can mend records at risk";
      return;
  }
  EXPECT_EQ(run.exitStatus, kExitFatalStop);
  EXPECT_EQ(RowsFrom(run.output, 12), stop) << run.output;
  EXPECT_EQ(run.errorOutput, stop);
  EXPECT_EQ(NamesIn(purge.dir + "/DATA"), names);
  EXPECT_EQ(DigestOf(purge.Master()), master);
  EXPECT_EQ(DigestOf(purge.Backup()), backup);
}
