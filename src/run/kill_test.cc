// The program as shipped, killed with SIGKILL at moments spread over a run
// on a master of a few hundred MiB: before the rename, during the pass,
// while the new master is flushed and after. Wherever the kill lands, the
// data directory must be in a row of the lifecycle table with every old
// record whole, and the next run must keep the promise.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "screen/exit_status.h"
#include "master/master_record.h"
#include "testing/lifecycle_check.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"

namespace {

using enum Lifecycle;
using Clock = std::chrono::steady_clock;

constexpr int64_t kRecords = 1'000'000;  // 284 MB
constexpr int kKills = 20;

// Two digits of this year plus `years`: a record dated next year stays and
// one dated last year goes, whatever today is (the run takes no fixed clock:
// faketime would stand between the kill and the program).
std::string YearDigits(int years) {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%02d", (local.tm_year + 1900 + years) % 100);
  return digits;
}

// Writes the old master (every record distinct: its number leads its first
// field; a third vacant, a seventh expired) and the new master it must
// become, a buffer at a time.
void WriteMasters(const std::string& oldMaster, const std::string& newMaster) {
  const MasterRecord kept = RecordOf({"12345", "12-31-" + YearDigits(1), "kept"});
  const MasterRecord vacant = RecordOf({"00000", "12-31-" + YearDigits(1), "vacant"});
  const MasterRecord expired = RecordOf({"12345", "01-01-" + YearDigits(-1), "expired"});
  std::ofstream oldFile(oldMaster, std::ios::binary), newFile(newMaster, std::ios::binary);
  std::string oldBytes, newBytes;
  for (int64_t i = 1; i <= kRecords; ++i) {
    MasterRecord record = i % 3 == 0 ? vacant : i % 7 == 0 ? expired : kept;
    char number[16];
    int length = std::snprintf(number, sizeof number, "%09lld", static_cast<long long>(i));
    std::memcpy(record.text1, number, length);
    std::string bytes = RecordBytes(record);
    oldBytes += bytes;
    if (i % 3 != 0 && i % 7 != 0) newBytes += bytes;
    if (oldBytes.size() >= (1 << 20) || i == kRecords) {
      oldFile << oldBytes;
      newFile << newBytes;
      oldBytes.clear();
      newBytes.clear();
    }
  }
}

// Starts the program on `dir` with its output thrown away.
pid_t StartPurge(const std::string& dir) {
  pid_t child = fork();
  if (child == 0) {
    FILE* sink = std::freopen("/dev/null", "w", stdout);
    if (sink == nullptr || chdir(dir.c_str()) != 0) _exit(126);
    execl(SWAPWELL_PURGE_BINARY, SWAPWELL_PURGE_BINARY, "SWAPWELL.CFG", nullptr);
    _exit(127);
  }
  return child;
}

// The exit status, or 128 + the signal that ended it.
int WaitFor(pid_t child) {
  int status;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(KillTest, AKillAtAnyMomentLosesNoRecord) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("DATA"));
  WriteConfig(dir.path, "DATA\\");
  PurgeCase purge;
  purge.dir = dir.path;
  std::string oldMasterFile = dir.File("old-master");
  purge.newMasterFile = dir.File("expected-new-master");
  WriteMasters(oldMasterFile, purge.newMasterFile);
  purge.oldMaster = DigestOf(oldMasterFile);
  purge.newMaster = DigestOf(purge.newMasterFile);

  // The program never writes into the backup, so the old master is linked
  // in afresh for each run. Its digest was taken above: a run that wrote
  // into it would still be caught.
  auto layOldMaster = [&] {
    std::filesystem::remove_all(dir.File("DATA"));
    std::filesystem::create_directory(dir.File("DATA"));
    std::filesystem::create_hard_link(oldMasterFile, purge.Master());
  };
  auto runAgain = [&] { return RunPurge({"SWAPWELL.CFG"}, dir.path); };

  layOldMaster();
  Clock::time_point start = Clock::now();
  ASSERT_EQ(WaitFor(StartPurge(dir.path)), kExitComplete);
  double runSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_EQ(LifecycleOf(purge), kAfterRemoveBackup);

  // A few kills at once (before or around the rename), the rest spread
  // evenly to a little past the end of a whole run.
  std::vector<double> delays = {0, 0.001, 0.003};
  while (delays.size() < kKills)
    delays.push_back(runSeconds * 1.1 * static_cast<double>(delays.size() - 2) / (kKills - 3));

  std::map<Lifecycle, int> left;
  int finished = 0;
  for (double delay : delays) {
    SCOPED_TRACE("killed after " + std::to_string(delay) + " s");
    layOldMaster();
    pid_t child = StartPurge(dir.path);
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    kill(child, SIGKILL);
    int status = WaitFor(child);
    if (status == kExitComplete)
      ++finished;
    else
      EXPECT_EQ(status, 128 + SIGKILL);
    Lifecycle row = LifecycleOf(purge);
    ++left[row];
    ExpectNextRunKeepsThePromise(purge, row, runAgain);
  }
  std::filesystem::remove_all(dir.File("DATA"));

  char seconds[16];
  std::snprintf(seconds, sizeof seconds, "%.2f", runSeconds);
  AddToProofSummary("kills: " + std::to_string(delays.size()) + " SIGKILLs spread over a " +
                    seconds + " s run on a master of " + std::to_string(purge.oldMaster.size >> 20) +
                    " MiB: left " + std::to_string(left[kBeforeRename]) + " before the rename, " +
                    std::to_string(left[kAfterRename]) + " after it, " +
                    std::to_string(left[kDuringPass]) + " during the pass, " +
                    std::to_string(left[kAfterRemoveBackup]) + " after RemoveBackup (" +
                    std::to_string(finished) +
                    " of the runs ended before their kill); each followed by a next run");
}

}  // namespace
