#include "host/disk.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testing/page_cache.h"
#include "testing/test_files.h"

namespace {

constexpr int64_t kStretch = kCacheStretchBytes;
constexpr int kStretches = 6;

void Read(int fd, int64_t offset, int64_t size) {
  std::vector<char> bytes(size);
  ASSERT_EQ(pread(fd, bytes.data(), size, offset), size);
}

void Drop(int fd, int64_t offset, int64_t size) {
  ASSERT_EQ(posix_fadvise(fd, offset, size, POSIX_FADV_DONTNEED), 0);
}

// The pass's order of calls over the whole file, a buffer at a time.
void Pass(CacheTrail& trail) {
  constexpr int64_t kBuffer = int64_t{2048} * 284;
  for (int64_t at = 0; at < kStretches * kStretch; at += kBuffer) {
    LookAheadOfReads(trail, at + kBuffer);
    Read(static_cast<int>(trail.file.handle), at, std::min(kBuffer, kStretches * kStretch - at));
    DropCacheBehind(trail, at + kBuffer);
  }
}

TEST(CacheTrailTest, APurgeDropsWhatItReadAndACheckOnlyWhatItBroughtIn) {
  TempDir dir;
  if (!HasPageCache(dir.path)) GTEST_SKIP() << dir.path << " is a tmpfs: its pages are the file";
  WriteBytes(dir.File("SWAPWELL.BAK"), std::string(kStretches * kStretch, 'r'));
  int fd = open(dir.File("SWAPWELL.BAK").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EvictFromCache(fd);
  ASSERT_EQ(CachedPagesByStretch(fd, kStretches), std::vector<int64_t>(kStretches, 0));
  const int64_t full = kStretch / kPageBytesCached;

  // A purge: everything it has read goes, from the start, by whole stretches.
  Read(fd, 0, kStretches * kStretch);
  CacheTrail purge{HostFile{fd}, false};
  DropCacheBehind(purge, 3 * kStretch + kStretch / 2);
  EXPECT_EQ(CachedPagesByStretch(fd, kStretches),
            (std::vector<int64_t>{0, 0, 0, full, full, full}));
  Drop(fd, 0, 0);
  Pass(purge);
  EXPECT_EQ(CachedPagesByStretch(fd, kStretches), std::vector<int64_t>(kStretches, 0));

  // A check: the stretches that held cached pages before it came stay, the
  // ones it brought in go.
  Read(fd, 3 * kStretch, kPageBytesCached);
  Read(fd, kStretch, kStretch);
  Drop(fd, 0, kStretch);
  Drop(fd, 2 * kStretch, kStretch);
  Drop(fd, 4 * kStretch, 2 * kStretch);
  CacheTrail check{HostFile{fd}, true};
  Pass(check);
  EXPECT_EQ(CachedPagesByStretch(fd, kStretches), (std::vector<int64_t>{0, full, 0, full, 0, 0}));

  // A check of a file cached whole keeps every page, and of one not cached
  // at all leaves none (each from one look at the whole file).
  Read(fd, 0, kStretches * kStretch);
  CacheTrail whole{HostFile{fd}, true};
  Pass(whole);
  EXPECT_EQ(CachedPagesByStretch(fd, kStretches), std::vector<int64_t>(kStretches, full));
  EvictFromCache(fd);
  CacheTrail none{HostFile{fd}, true};
  Pass(none);
  EXPECT_EQ(CachedPagesByStretch(fd, kStretches), std::vector<int64_t>(kStretches, 0));
  close(fd);
}

}  // namespace

// Another program's open of a file held under a lease, for reading and for
// writing, and the word of it lost (the lease signal blocked): the host
// tells which open it is, from a moment no later than the break began, and
// a look that asks the lease itself sees the break whose word was lost.
TEST(LeaseBreakOfTest, AReadersOpenIsToldFromAWritersAndALostWordStillShows) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    const char* redirect;  // the shell's open of the file
    OpenFor open;
    bool wordLost;
  } cases[] = {
      {"a reader", "<", OpenFor::kReading, false},
      {"a writer", ">>", OpenFor::kWriting, false},
      {"a writer whose word was lost", ">>", OpenFor::kWriting, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.File("SWAPWELL.DAT"), reason;
    Clock::time_point before = Clock::now();
    HostFile file;
    ASSERT_TRUE(CreateNewFile(HostDirectory{}, path, Hold::kLeased, &file, &reason)) << reason;
    EXPECT_EQ(LeaseBreakOf(file, LeaseLook::kHost).open, OpenFor::kNothing);
    sigset_t lease, was;
    sigemptyset(&lease);
    sigaddset(&lease, SIGRTMIN);
    if (c.wordLost) pthread_sigmask(SIG_BLOCK, &lease, &was);
    // Started with the mask as it is, so that no thread takes the word.
    int opened = -1;  // the shell's status
    std::thread other([&] {
      opened = std::system(("sh -c ': " + std::string(c.redirect) + " " + path + "'").c_str());
    });
    LeaseBreak host, word;
    for (int waited = 0; waited < 10'000 && host.open == OpenFor::kNothing; ++waited) {
      host = LeaseBreakOf(file, LeaseLook::kHost);
      if (host.open == OpenFor::kNothing) usleep(1000);
    }
    for (int waited = 0; waited < 1000 && word.open == OpenFor::kNothing; ++waited) {
      word = LeaseBreakOf(file, LeaseLook::kWord);
      if (word.open == OpenFor::kNothing && !c.wordLost) usleep(1000);
      if (c.wordLost) break;
    }
    Clock::time_point seen = Clock::now();
    EXPECT_EQ(host.open, c.open);
    EXPECT_EQ(word.open, c.wordLost ? OpenFor::kNothing : c.open);
    EXPECT_TRUE(host.began >= before && host.began <= seen);
    EXPECT_TRUE(OpenedElsewhere(file));
    EXPECT_TRUE(CloseFile(&file, &reason)) << reason;  // the other's open completes
    other.join();
    EXPECT_EQ(opened, 0);
    if (c.wordLost) pthread_sigmask(SIG_SETMASK, &was, nullptr);
  }
}

namespace {

// Another process that holds a file open is named by its number and its
// program, where this runner may look (here: its own child); this process
// is never among the holders.
TEST(ProcessesHoldingTest, TheOtherProcessesThatHoldAFileAreNamed) {
  TempDir dir;
  std::string path = dir.File("SWAPWELL.DAT");
  WriteBytes(path, "records");
  int own = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  EXPECT_TRUE(ProcessesHolding(HostDirectory{}, path).empty());
  pid_t holder = fork();
  if (holder == 0) {
    int file = open(path.c_str(), O_RDONLY);
    if (file < 0 || dup2(file, STDIN_FILENO) < 0) _exit(126);
    execlp("sleep", "sleep", "60", nullptr);
    _exit(127);
  }
  ASSERT_GT(holder, 0);
  std::vector<HoldingProcess> holders;
  // Until the child runs sleep, with the file still open.
  for (int waited = 0; waited < 10'000; ++waited) {
    holders = ProcessesHolding(HostDirectory{}, path);
    if (!holders.empty() && holders.front().name == "sleep") break;
    usleep(1000);
  }
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(own);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders.front().id, holder);
  EXPECT_EQ(holders.front().name, "sleep");
}

// The status file is readable by a collector running as another user,
// whatever the runner's umask.
TEST(ReplaceWholeFileTest, TheFileIsReadableByEveryone) {
  TempDir dir;
  std::string path = dir.File("status.prom"), reason;
  mode_t was = umask(077);
  bool replaced = ReplaceWholeFile(path, "text\n", &reason);
  umask(was);
  ASSERT_TRUE(replaced) << reason;
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

}  // namespace
