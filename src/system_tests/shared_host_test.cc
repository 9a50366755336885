// The program as shipped on a host it shares: with the application that
// writes the master, with a second purge, with other users, and with
// whatever lies under the master's name.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "host/disk.h"
#include "screen/exit_status.h"
#include "master/own_bytes_note.h"
#include "testing/expected_screen.h"
#include "testing/large_master.h"
#include "testing/lifecycle_check.h"
#include "testing/proof_summary.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"
#include "testing/purge_runs_posix.h"

namespace {

using enum Lifecycle;

const std::string kBanner = ScreenBeforeTheMessages().PlainRows();

// The master's name as the messages write it, and its two-line stops.
std::string MasterStop(const std::string& condition) {
  return "DATA\\SWAPWELL.DAT " + condition + "\nSee docs - FATAL!\n";
}

// Runs the program as the unprivileged user nobody (the test runs as root).
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

// The usual run as the user `prefix` makes it (root when it names none), of
// the copy of the program that every user can reach.
ProgramRun RunPurgeTodayAs(const std::vector<std::string>& prefix, const std::string& cwd,
                           const std::string& mode = "") {
  std::vector<std::string> command = TodaysClock(prefix);
  command.push_back(CopyForAnyUser().program);
  if (!mode.empty()) command.push_back(mode);
  command.push_back("SWAPWELL.CFG");
  return RunCommand(command, cwd);
}

// ---------------------------------------------------------------------------
// Other programs beside a purge, each a child of the test's that does its
// work over and over until its stop pipe is closed and reports a number
// each time on a pipe of its own. Each inherits the pipes of those started
// before it: they are stopped the other way round.
struct Neighbour {
  pid_t pid = -1;
  int reports = -1;  // what it reports, as it goes
  int stop = -1;     // closed to stop it
};

// Starts a child that calls `once` (which returns a number to report, or
// nothing) every `every`, until it is stopped.
Neighbour StartNeighbour(std::chrono::microseconds every,
                         const std::function<std::optional<int64_t>()>& once) {
  int reports[2], stop[2];
  if (pipe(reports) != 0 || pipe(stop) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(reports[0]);
    close(stop[1]);
    for (;;) {
      pollfd asked = {stop[0], POLLIN, 0};
      if (poll(&asked, 1, 0) != 0) _exit(0);
      usleep(static_cast<useconds_t>(every.count()));
      std::optional<int64_t> report = once();
      if (report && write(reports[1], &*report, sizeof *report) != sizeof *report) _exit(1);
    }
  }
  close(reports[1]);
  close(stop[0]);
  return {pid, reports[0], stop[1]};
}

// Stops it; what it reported.
std::vector<int64_t> StopNeighbour(Neighbour& neighbour) {
  close(neighbour.stop);
  std::vector<int64_t> reported;
  int64_t number;
  while (read(neighbour.reports, &number, sizeof number) == sizeof number)
    reported.push_back(number);
  close(neighbour.reports);
  waitpid(neighbour.pid, nullptr, 0);
  return reported;
}

// Another program that writes the master, as the application does: every
// few ms it opens DATA/SWAPWELL.DAT for appending, writes one record of its
// own and closes the file again, and says which records it wrote.
using Writer = Neighbour;

std::string WriterRecordName(int64_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "writer %09lld", static_cast<long long>(n));
  return name;
}

Writer StartWriter(const std::string& master,
                   std::chrono::microseconds every = std::chrono::milliseconds(3)) {
  auto n = std::make_shared<int64_t>(0);
  return StartNeighbour(every, [master, n]() -> std::optional<int64_t> {
    ++*n;
    int fd = open(master.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    MasterRecord record = LastingRecord(WriterRecordName(*n));
    bool written = write(fd, &record, sizeof record) == sizeof record;
    if (close(fd) != 0) written = false;
    return written ? std::optional<int64_t>(*n) : std::nullopt;
  });
}

// Stops the writer; the records it says it wrote.
std::set<std::string> StopWriter(Writer& writer) {
  std::set<std::string> names;
  for (int64_t n : StopNeighbour(writer)) names.insert(WriterRecordName(n));
  return names;
}

// Another program that reads the master, as a report or a backup agent
// does: every 2 ms (or `every`) it opens DATA/SWAPWELL.DAT by name, looks at the length
// of what it opened and closes it again, and says each length (-1: no file
// of that name, -2: another failure).
using Reader = Neighbour;

Reader StartReader(const std::string& master,
                   std::chrono::microseconds every = std::chrono::milliseconds(2)) {
  return StartNeighbour(every, [master]() -> std::optional<int64_t> {
    int fd = open(master.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat opened {};
    int64_t length = fd >= 0 && fstat(fd, &opened) == 0 ? opened.st_size
                     : errno == ENOENT                  ? -1
                                                        : -2;
    if (fd >= 0) close(fd);
    return length;
  });
}

// Stops the reader; the lengths it saw.
std::vector<int64_t> StopReader(Reader& reader) { return StopNeighbour(reader); }

// What a length the reader saw is: a whole master (one of `wholeLengths`,
// with up to `appended` records of the writer after it), no file, an empty
// file (the new master between its create and its hold), or a partial
// master.
std::string OpenSeen(int64_t length, std::initializer_list<int64_t> wholeLengths,
                     int64_t appended) {
  if (length == -1) return "ENOENT";
  if (length < 0) return "failed";
  if (length == 0) return "empty";
  for (int64_t whole : wholeLengths) {
    int64_t after = length - whole;
    // An append in flight grows the file a page at a time, so its length
    // may end within the writer's last record.
    if (after >= 0 && after <= appended * kRecordBytes) return "whole";
  }
  return "partial";
}

// "N purges of a M MiB master", for a proof summary.
std::string PurgesOf(int runs, int64_t records) {
  return std::to_string(runs) + " purges of a " + std::to_string(records * kRecordLength >> 20) +
         " MiB master";
}

// "N opens: N found a whole master, N a partial one, N an empty one, N no
// file (ENOENT), N failed otherwise", of the opens TallyOpens counted.
std::string OpensOf(const ProofTally& tally) {
  return tally.Of("opens") + " opens: " + tally.Of("opens whole") + " found a whole master, " +
         tally.Of("opens partial") + " a partial one, " + tally.Of("opens empty") +
         " an empty one, " + tally.Of("opens ENOENT") + " no file (ENOENT), " +
         tally.Of("opens failed") + " failed otherwise";
}

// Each record the writer wrote (`written`) must be in the files once: the
// writer's records in each of `files` (a file and how many of its first
// bytes count; -1 for all), counted into `tally` as "found once".
void ExpectEachWrittenOnce(const std::set<std::string>& written,
                           const std::vector<std::pair<std::string, int64_t>>& files,
                           ProofTally* tally) {
  std::map<std::string, int> found;
  for (const auto& [path, counted] : files) {
    if (!PathExists(path)) continue;
    std::string bytes = ReadBytes(path);
    if (counted >= 0) bytes.resize(std::min(bytes.size(), static_cast<size_t>(counted)));
    for (size_t at = 0; at + kRecordLength <= bytes.size(); at += kRecordLength)
      if (bytes.compare(at, 7, "writer ") == 0) ++found[bytes.substr(at, 16)];
  }
  for (const std::string& name : written) {
    EXPECT_EQ(found[name], 1) << name << (found[name] == 0 ? " is lost" : " is doubled");
    tally->Count("found once", found[name] == 1 ? 1 : 0);
  }
}

// What the readers' opens found (OpenSeen), counted into `tally` as
// "opens" and "opens WHAT"; the lengths of the partial ones.
struct OpensSeen {
  std::map<std::string, int64_t> counts;
  std::string partials;
};
OpensSeen TallyOpens(const std::vector<int64_t>& lengths,
                     std::initializer_list<int64_t> wholeLengths, int64_t appended,
                     ProofTally* tally) {
  OpensSeen seen;
  for (int64_t length : lengths) {
    std::string what = OpenSeen(length, wholeLengths, appended);
    ++seen.counts[what];
    if (what == "partial") seen.partials += " " + std::to_string(length);
  }
  for (const auto& [what, count] : seen.counts) tally->Count("opens " + what, count);
  tally->Count("opens", static_cast<int64_t>(lengths.size()));
  return seen;
}

// The writer's records in a file, read a buffer at a time.
std::set<std::string> WriterRecordsIn(const std::string& path) {
  std::set<std::string> names;
  std::ifstream file(path, std::ios::binary);
  std::vector<char> chunk(kRecordLength * 4096);
  while (file.read(chunk.data(), chunk.size()) || file.gcount() > 0) {
    for (std::streamsize at = 0; at + kRecordLength <= static_cast<size_t>(file.gcount());
         at += kRecordLength) {
      if (std::memcmp(chunk.data() + at, "writer ", 7) == 0)
        names.insert(std::string(chunk.data() + at, 16));
    }
  }
  return names;
}

// How many records of a file are `record`, read a buffer at a time.
int64_t CountOf(const std::string& path, const MasterRecord& record) {
  int64_t count = 0;
  std::ifstream file(path, std::ios::binary);
  std::vector<char> chunk(kRecordLength * 4096);
  while (file.read(chunk.data(), chunk.size()) || file.gcount() > 0) {
    for (std::streamsize at = 0; at + kRecordLength <= static_cast<size_t>(file.gcount());
         at += kRecordLength)
      if (std::memcmp(chunk.data() + at, &record, kRecordLength) == 0) ++count;
  }
  return count;
}

// The length of what a name holds, looked at without opening it (an open
// would break the run's lease); -1 for nothing.
int64_t LengthByName(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// Lays `laid`'s master afresh, starts a purge of it and pauses it (SIGSTOP)
// in the first half of its pass, while it fills the new master: beside the
// master, once the new master without a name has its first records; where
// the master is renamed aside, once the backup holds the old master and the
// master's name the new master's first records. A run seen too late (the
// test was slow to look) is killed and the whole tried again. False when
// no run was ever seen so.
bool StartPausedMidPass(LargePurgeCase& laid, const std::string& log,
                        const std::vector<std::string>& prefix, pid_t* run) {
  const std::string& dir = laid.dir.path;
  const int64_t early = laid.purge.oldMaster.size / 4;
  for (int attempt = 0; attempt < 5; ++attempt) {
    laid.Lay();
    *run = StartPurge({dir, log, prefix});
    // What the new master holds so far: without a name, or under the
    // master's name beside the backup.
    auto filled = [&] {
      return std::max(NamelessNewMasterLength(*run), LengthByName(dir + "/DATA/SWAPWELL.BAK") > 0
                                                         ? LengthByName(dir + "/DATA/SWAPWELL.DAT")
                                                         : -1);
    };
    for (int waited = 0; waited < 40'000; ++waited) {  // 20 s at the most
      if (filled() > 0) {
        kill(*run, SIGSTOP);
        if (filled() < early) return true;
        break;
      }
      usleep(500);
    }
    kill(*run, SIGKILL);
    WaitForPurge(*run);
  }
  return false;
}

TEST(SharedHostTest, AProgramHoldingTheMasterOpenStopsTheRunBeforeAnythingChanges) {
  TempDir dir;
  LayPurge(dir, MasterOf({{"12345", "01-01-60"}}));
  auto before = StateOf(dir.File("DATA"));
  int held = open(dir.File("DATA/SWAPWELL.DAT").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ProgramRun run = RunPurgeToday(dir.path);
  close(held);
  EXPECT_EQ(run.exitStatus, kExitFatalStop);
  // This process is the other program.
  const std::string kStop =
      "DATA\\SWAPWELL.DAT is open in another program.\nHeld open by process " +
      std::to_string(getpid()) + " (swapwell-tests).\nSee docs - FATAL!\n";
  EXPECT_EQ(RowsFrom(run.output, 12), kStop) << run.output;
  EXPECT_EQ(run.errorOutput, kStop);
  EXPECT_EQ(StateOf(dir.File("DATA")), before);
}

// A master that another program holds open for a moment (a reader that
// opens it every 2 ms) is tried again, and the purge completes; the stop
// above comes only once the run has tried for a second or two.
TEST(SharedHostTest, AMasterHeldOpenForAMomentIsTriedAgain) {
  TempDir dir;
  LayPurge(dir, MasterOf({{"12345", "01-01-60"}, {"00000", "01-01-60"}}));
  int held = open(dir.File("DATA/SWAPWELL.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  pid_t run = StartPurge({dir.path});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  close(held);
  EXPECT_EQ(WaitForPurge(run), kExitComplete);
  EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), MasterOf({{"12345", "01-01-60"}}));
}

// Another program that keeps the master open nearly all the time and
// closes it for 30 ms at a steady rate, as a viewer that reopens its file
// does: the purge holds the master in such a moment at its start and again
// for the exchange, as soon as the program closes it, and completes. Tries
// made a fixed pause apart would each meet the program at the same point
// of its round, and most runs would stop.
TEST(SharedHostTest, AProgramThatClosesTheMasterOnlyForAMomentLetsThePurgeComplete) {
  constexpr int kRuns = 5;
  LargePurgeCase laid(60'000);  // 17 MB: its pass ends while the program has it open
  ProofTally tally;
  for (int run = 1; run <= kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    laid.Lay();
    const std::string master = laid.purge.Master();
    Neighbour keeper =
        StartNeighbour(std::chrono::milliseconds(30), [master]() -> std::optional<int64_t> {
          int fd = open(master.c_str(), O_RDONLY | O_CLOEXEC);
          usleep(470'000);
          if (fd >= 0) close(fd);
          return std::nullopt;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the master open
    ProgramRun purge = RunPurge({"SWAPWELL.CFG"}, laid.dir.path);
    StopNeighbour(keeper);
    tally.Count("exit status " + std::to_string(purge.exitStatus));
    EXPECT_EQ(purge.exitStatus, kExitComplete) << purge.output;
    EXPECT_EQ(LifecycleOf(laid.purge), kBackupDeleted);
  }
  AddToProofSummary("a master open but for a moment: " + PurgesOf(kRuns, 60'000) +
                    " beside a program that closes it for 30 ms in every 500 ms: " +
                    tally.Of("exit status " + std::to_string(kExitComplete)) + " completed");
}

// ---------------------------------------------------------------------------
// Programs that use the master's name while purges run beside them, each in
// a process of its own until told to stop, counting what they saw.

enum class NameUse {
  kLook,    // fstatat of the name in a tight loop: looks, and the name missing
  kAppend,  // as nobody, every 0.5 ms: open O_APPEND, write a record, close
  kCreate,  // the same with O_CREAT (mode 0640, which no master has): its own file
};

struct NameUser {
  pid_t pid = -1;
  int report = -1;  // the counts, then the records written, once stopped (SIGUSR1)
};

volatile sig_atomic_t nameUserStopped = 0;

// What the users saw, by name: "looks", "missing", "opens", "EACCES",
// "ENOENT", "own file"; and the records they wrote.
struct NameUses {
  std::map<std::string, int64_t> counts;
  std::set<std::string> written;
};

NameUser StartNameUser(const std::string& master, NameUse use, int64_t firstRecord) {
  int report[2];
  if (pipe(report) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    signal(SIGUSR1, [](int) { nameUserStopped = 1; });
    if (use != NameUse::kLook &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(1);
    umask(0);
    int64_t counts[6] = {};  // looks, missing, opens, EACCES, ENOENT, own file
    std::vector<int64_t> written;
    for (int64_t n = firstRecord; nameUserStopped == 0; ++n) {
      if (use == NameUse::kLook) {
        struct stat info;
        ++counts[0];
        if (fstatat(AT_FDCWD, master.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
          ++counts[1];
        continue;
      }
      usleep(500);
      int fd =
          open(master.c_str(),
               O_WRONLY | O_APPEND | O_CLOEXEC | (use == NameUse::kCreate ? O_CREAT : 0), 0640);
      if (fd < 0) {
        if (errno == EACCES) ++counts[3];
        if (errno == ENOENT) ++counts[4];
        continue;
      }
      ++counts[2];
      struct stat info;
      if (fstat(fd, &info) == 0 && (info.st_mode & 07777) == 0640) ++counts[5];
      MasterRecord record = LastingRecord(WriterRecordName(n));
      if (write(fd, &record, sizeof record) == sizeof record) written.push_back(n);
      close(fd);
    }
    bool sent = write(report[1], counts, sizeof counts) == sizeof counts;
    for (int64_t n : written) sent = sent && write(report[1], &n, sizeof n) == sizeof n;
    _exit(sent ? 0 : 1);
  }
  close(report[1]);
  return {pid, report[0]};
}

void StopNameUser(NameUser& user, NameUses* uses) {
  kill(user.pid, SIGUSR1);
  int64_t counts[6] = {};
  if (read(user.report, counts, sizeof counts) == sizeof counts) {
    const char* names[] = {"looks", "missing", "opens", "EACCES", "ENOENT", "own file"};
    for (int i = 0; i < 6; ++i) uses->counts[names[i]] += counts[i];
  }
  int64_t n;
  while (read(user.report, &n, sizeof n) == sizeof n) uses->written.insert(WriterRecordName(n));
  close(user.report);
  int status = 0;
  waitpid(user.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a user of the name failed";
}

// strace, to run the purge: a sanitized build's leak check cannot run
// under it, and is left out there.
std::vector<std::string> Strace() {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  return {"env",
          "ASAN_OPTIONS=" + (sanitizer != nullptr ? std::string(sanitizer) + ":" : "") +
              "detect_leaks=0",
          "strace"};
}

// The purge run under strace, each of `calls` delayed on its way out by
// `delay` microseconds, so that the moments between its steps last; strace
// writes the calls it saw to `trace`.
std::vector<std::string> Slowed(const std::vector<std::string>& calls, int delay,
                                const std::string& trace) {
  std::vector<std::string> prefix = Strace();
  prefix.insert(prefix.end(), {"-f", "-qq", "-o", trace, "-e", "signal=none"});
  std::string traced = "trace=";
  for (const std::string& call : calls) {
    traced += (traced.size() > 6 ? "," : "") + call;
    prefix.insert(prefix.end(), {"-e", "inject=" + call + ":delay_exit=" + std::to_string(delay)});
  }
  prefix.insert(prefix.end(), {"-e", traced});
  return TodaysClock(prefix);
}

// Purges run as root, one at a time, each of a fresh master of the user
// nobody's (mode 0600, in a directory anyone may write), with `uses` of the
// master's name going on beside each and `prefix` running the program.
// Counts the runs' exit statuses, the renames and links strace saw (with a
// prefix of Slowed), and the records written that neither file holds.
NameUses RunsBesideNameUsers(int runs, const std::vector<NameUse>& uses,
                             const std::function<std::vector<std::string>(const TempDir&)>& prefix,
                             ProofTally* tally) {
  std::vector<Row> rows;
  rows.reserve(3000);
  for (int i = 0; i < 3000; ++i)
    rows.push_back({i % 10 == 0 ? "00000" : "12345", "01-01-60", "record " + std::to_string(i)});
  NameUses seen;
  for (int run = 1; run <= runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TempDir dir;
    LayPurge(dir, MasterOf(rows));
    EXPECT_EQ(chmod(dir.path.c_str(), 0755), 0);
    EXPECT_EQ(chmod(dir.File("DATA").c_str(), 0777), 0);
    std::string master = dir.File("DATA/SWAPWELL.DAT");
    EXPECT_EQ(chown(master.c_str(), 65534, 65534), 0);
    EXPECT_EQ(chmod(master.c_str(), 0600), 0);
    std::vector<NameUser> users;
    for (size_t i = 0; i < uses.size(); ++i)
      users.push_back(StartNameUser(master, uses[i], static_cast<int64_t>(i) * 100'000'000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ProgramRun purge = RunPurge({"SWAPWELL.CFG"}, dir.path, prefix(dir));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (NameUser& user : users) StopNameUser(user, &seen);
    tally->Count("exit status " + std::to_string(purge.exitStatus));
    std::set<std::string> kept = WriterRecordsIn(master);
    if (PathExists(dir.File("DATA/SWAPWELL.BAK")))
      kept.merge(WriterRecordsIn(dir.File("DATA/SWAPWELL.BAK")));
    for (const std::string& name : seen.written) {
      EXPECT_TRUE(kept.count(name)) << name << " is lost";
      tally->Count("lost", kept.count(name) == 0 ? 1 : 0);
    }
    seen.written.clear();
    std::istringstream calls(PathExists(dir.File("trace")) ? ReadBytes(dir.File("trace")) : "");
    for (std::string line; std::getline(calls, line);) {
      if (line.find("renameat2(") != std::string::npos) tally->Count("renames");
      if (line.find("linkat(") != std::string::npos) tally->Count("links");
    }
  }
  return seen;
}

// The master's name always holds a file: with each rename and link of the
// purge slowed by 0.4 s, a watcher of the name never finds it missing.
TEST(SharedHostTest, TheMastersNameNeverGoesMissing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the master another user";
  if (RunCommand({"strace", "-V"}, "/").exitStatus != 0) GTEST_SKIP() << "no strace";
  constexpr int kRuns = 3;
  ProofTally tally;
  NameUses seen = RunsBesideNameUsers(
      kRuns, {NameUse::kLook},
      [](const TempDir& dir) {
        return Slowed({"renameat2", "linkat"}, 400'000, dir.File("trace"));
      },
      &tally);
  EXPECT_EQ(tally.counts["exit status " + std::to_string(kExitComplete)], kRuns);
  EXPECT_GT(seen.counts["looks"], 0);
  EXPECT_EQ(seen.counts["missing"], 0);
  AddToProofSummary(
      "the master's name: " + std::to_string(kRuns) +
      " purges with each rename and link slowed by 0.4 s (" + tally.Of("renames") +
      " renames and exchanges, " + tally.Of("links") + " links), " +
      tally.Of("exit status " + std::to_string(kExitComplete)) +
      " completed, beside a watcher of the name: " + std::to_string(seen.counts["looks"]) +
      " looks, missing in " + std::to_string(seen.counts["missing"]));
}

// Applications running as another user beside purges run as root, opening
// the master every 0.5 ms to append (one with O_CREAT), are never refused
// (the new master has its owner and mode before it has a name) and never
// make a file of their own under the name (it never goes missing); what
// they wrote is in the files the runs leave.
TEST(SharedHostTest, AnApplicationAsAnotherUserIsNeverRefusedTheMaster) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the application as another user";
  constexpr int kRuns = 10;
  ProofTally tally;
  NameUses seen = RunsBesideNameUsers(
      kRuns, {NameUse::kLook, NameUse::kAppend, NameUse::kCreate},
      [](const TempDir&) { return TodaysClock(); }, &tally);
  EXPECT_GT(seen.counts["opens"], 0);
  EXPECT_EQ(seen.counts["missing"], 0);
  EXPECT_EQ(seen.counts["EACCES"], 0);
  EXPECT_EQ(seen.counts["ENOENT"], 0);
  EXPECT_EQ(seen.counts["own file"], 0);
  auto of = [&](const char* name) { return std::to_string(seen.counts[name]); };
  AddToProofSummary(
      "another user's application: " + std::to_string(kRuns) +
      " purges as root beside two applications of another user opening the master every 0.5 ms "
      "to append, one with O_CREAT, and a watcher of the name: " +
      of("opens") + " opens, " + of("EACCES") + " EACCES, " + of("ENOENT") + " ENOENT, " +
      of("own file") + " files of their own, the name missing in " + of("missing") + " of " +
      of("looks") + " looks; " + tally.Of("exit status " + std::to_string(kExitComplete)) +
      " runs completed, " + tally.Of("exit status " + std::to_string(kExitFailure)) +
      " stopped (exit status 2), " + tally.Of("lost") + " records lost");
}

// A reader whose open of the master comes just before the exchange (with
// the link slowed, between the link and the exchange): its open waits on
// the old master's lease, and the run puts the names back, lets it through
// on the old master, tries again and completes; the new master, named once,
// keeps its name for the next try. One whose open comes just after it (the
// exchange's return held up): its open waits on the new master's lease and
// completes on the complete new master once the run lets it go. Either way
// a whole master, under the master's name.
TEST(SharedHostTest, AnOpenJustBeforeTheExchangeIsLetThroughAndTheRunCompletes) {
  if (RunCommand({"strace", "-V"}, "/").exitStatus != 0) GTEST_SKIP() << "no strace";
  std::vector<Row> rows = {{"12345", "01-01-60"}, {"00000", "01-01-60"}};
  const int64_t oldLength = static_cast<int64_t>(MasterOf(rows).size());
  const int64_t newLength = kRecordLength;
  struct Case {
    std::string slowed;
    int64_t seen;  // the length of what the reader opened
  } cases[] = {{"linkat", oldLength}, {"renameat2", newLength}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slowed + " slowed");
    TempDir dir;
    LayPurge(dir, MasterOf(rows));
    std::string master = dir.File("DATA/SWAPWELL.DAT");
    struct stat found;
    ASSERT_EQ(stat(master.c_str(), &found), 0);
    pid_t run = StartPurge({dir.path, "", Slowed({c.slowed}, 300'000, dir.File("trace"))});
    // The new master linked under the backup's name, and where the exchange
    // is slowed, exchanged: the names hold other files than they did.
    auto reached = [&] {
      struct stat named;
      if (stat(dir.File("DATA/SWAPWELL.BAK").c_str(), &named) != 0) return false;
      return c.slowed == "linkat" || named.st_ino == found.st_ino;
    };
    bool ready = false;
    for (int waited = 0; !ready && waited < 20'000; ++waited) {  // 10 s at the most
      ready = reached();
      if (!ready) usleep(500);
    }
    ASSERT_TRUE(ready);
    int fd = open(master.c_str(), O_RDONLY | O_CLOEXEC);  // waits until the run lets it through
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat opened;
    ASSERT_EQ(fstat(fd, &opened), 0);
    EXPECT_EQ(opened.st_size, c.seen) << "a whole master";
    EXPECT_EQ(opened.st_nlink, 1u) << "under the master's name";
    close(fd);
    EXPECT_EQ(WaitForPurge(run), kExitComplete);
    EXPECT_EQ(ReadBytes(master), MasterOf({{"12345", "01-01-60"}}));
    EXPECT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
    if (c.slowed == "linkat") {
      int links = 0;
      std::istringstream calls(ReadBytes(dir.File("trace")));
      for (std::string line; std::getline(calls, line);)
        if (line.find("linkat(") != std::string::npos) ++links;
      EXPECT_EQ(links, 1) << "named once, the name kept for the next try";
    }
  }
}

// A check beside an application that appends every 2 ms: it holds nothing
// against the application's opens and changes nothing, so it counts the
// master as it found it and completes, as the purge beside it would.
TEST(SharedHostTest, ACheckBesideAnAppenderCompletes) {
  constexpr int64_t kRecords = 300'000;  // 85 MB
  LargePurgeCase laid(kRecords);
  const TempDir& dir = laid.dir;
  for (int check = 1; check <= 3; ++check) {
    SCOPED_TRACE("check " + std::to_string(check));
    laid.Lay();
    Writer appender = StartWriter(dir.File("DATA/SWAPWELL.DAT"), std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ProgramRun run = RunPurge({"--check", "SWAPWELL.CFG"}, dir.path);
    std::set<std::string> written = StopWriter(appender);
    EXPECT_EQ(run.exitStatus, kExitComplete) << run.output;
    EXPECT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
    EXPECT_EQ(DigestOf(dir.File("DATA/SWAPWELL.DAT"), kRecords * kRecordBytes),
              DigestOf(dir.File("old-master")));
    EXPECT_EQ(WriterRecordsIn(dir.File("DATA/SWAPWELL.DAT")), written);
  }
}

// Beside an application that appends every 3 ms and a reader every 2 ms,
// both opening the master by name: their opens during the pass wait on the
// run's lease, and the run finishes within the grace that leaves it. A run
// that completes loses no record and never lets the reader see a partial
// master; one that stops (an open that raced the rotation) loses none
// either.
TEST(SharedHostTest, AWriterThatOpensTheMasterDuringARunLosesNoRecord) {
  constexpr int64_t kRecords = 700'000;  // 199 MB
  constexpr int kRuns = 10;
  LargePurgeCase laid(kRecords);
  const TempDir& dir = laid.dir;
  const int64_t oldLength = laid.purge.oldMaster.size;
  const int64_t newLength = laid.purge.newMaster.size;
  ProofTally tally;
  for (int run = 1; run <= kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    laid.Lay();

    // The reader first, and stopped last: the writer inherits its pipes,
    // and ends before them.
    Reader reader = StartReader(dir.File("DATA/SWAPWELL.DAT"));
    Writer writer = StartWriter(dir.File("DATA/SWAPWELL.DAT"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int status = WaitForPurge(StartPurge({dir.path}));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // they go on after the run
    std::set<std::string> written = StopWriter(writer);
    std::vector<int64_t> lengths = StopReader(reader);
    tally.Count("exit status " + std::to_string(status));

    std::set<std::string> kept = WriterRecordsIn(dir.File("DATA/SWAPWELL.DAT"));
    bool backupKept = PathExists(dir.File("DATA/SWAPWELL.BAK"));
    if (backupKept) kept.merge(WriterRecordsIn(dir.File("DATA/SWAPWELL.BAK")));
    for (const std::string& name : written) EXPECT_TRUE(kept.count(name)) << name << " is lost";
    tally.Count("appended", written.size());
    for (const std::string& name : written) tally.Count("found", kept.count(name));
    OpensSeen opens =
        TallyOpens(lengths, {oldLength, newLength}, static_cast<int64_t>(written.size()), &tally);
    std::map<std::string, int64_t>& seen = opens.counts;
    const std::string& partials = opens.partials;
    // The master's name holds a file at every instant, and the new master
    // is held before it has a name.
    EXPECT_EQ(seen["ENOENT"], 0);
    EXPECT_EQ(seen["empty"], 0);
    // The exit status tells whether the run completed: then the backup is
    // gone, and every open the reader made through the run's hold waited
    // for a whole master. A run that stopped after the rename kept the
    // backup beside the new master the writer opened, or, when the writer's
    // open was of the old master, put that back under its name.
    if (status == kExitComplete) {
      EXPECT_FALSE(backupKept);
      EXPECT_EQ(seen["partial"], 0) << "partial masters seen through a completed run, of"
                                    << partials << " bytes; whole: " << oldLength << ", "
                                    << newLength << " and " << written.size() << " appended";
    }
    if (status == kExitFailure) tally.Count(backupKept ? "backup kept" : "put back");
    EXPECT_TRUE(status == kExitComplete || status == kExitFatalStop || status == kExitFailure)
        << status;
  }
  // Only an open that races the rotation through every retry, or a writer's
  // of the backup, still stops a run.
  EXPECT_GE(tally.counts["exit status " + std::to_string(kExitComplete)], kRuns - 1);
  AddToProofSummary(
      "writers: " + PurgesOf(kRuns, kRecords) +
      " while another program appended a record every 3 ms and another opened it by name every "
      "2 ms: " +
      tally.Of("appended") + " records appended, " + tally.Of("found") + " found afterwards; " +
      tally.Of("exit status " + std::to_string(kExitComplete)) + " runs completed, " +
      tally.Of("exit status " + std::to_string(kExitFatalStop)) + " stopped before the rename, " +
      tally.Of("backup kept") + " stopped keeping the backup, " + tally.Of("put back") +
      " stopped putting the old master back; the reader's " + OpensOf(tally));
}

// The median time the file system under `dir` takes for what a cut-over
// does while it holds the master: a record appended and flushed, and two
// files' names exchanged in one step.
std::chrono::microseconds HeldMomentIn(const std::string& dir) {
  std::string path = dir + "/flushed", other = dir + "/exchanged";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
  WriteBytes(other, "");
  std::vector<std::chrono::microseconds> times;
  const MasterRecord record = LastingRecord("flushed");
  for (int i = 0; fd >= 0 && i < 21; ++i) {
    EXPECT_EQ(write(fd, &record, sizeof record), static_cast<ssize_t>(sizeof record));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fsync(fd), 0);
    EXPECT_EQ(renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0)
        << std::strerror(errno);
    EXPECT_EQ(renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0)
        << std::strerror(errno);
    times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start));
  }
  if (fd >= 0) close(fd);
  unlink(path.c_str());
  unlink(other.c_str());
  std::sort(times.begin(), times.end());
  return times.empty() ? std::chrono::microseconds(0) : times[times.size() / 2];
}

// "0.3 ms": a time in milliseconds to a tenth.
std::string MillisecondsOf(std::chrono::microseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(time.count()) / 1000);
  return text;
}

// Beside a busy application, an appender every 0.3 ms and two readers every
// 2 ms, all opening the master by name, and, once a run is in its pass, a
// record of the old master changed in place: a run completes with every
// appended record once and the changed record as changed, and no reader
// ever finds the master's name missing or holding an empty or partial
// master. (An open that resolved the old master just as the names were
// exchanged has them go back, and the run tries again.) The cut-over needs
// a moment without an open as long as a flush of the new master's tail and
// an exchange of names: on a file system where those take longer than half
// the appender's 0.3 ms (a loop device's, which flushes a file of the
// host's in turn), the appender writes every three such moments instead and
// each reader opens every twelve.
TEST(SharedHostTest, ABusyApplicationBesideThePurgeSeesAWholeMasterAndLosesNothing) {
  constexpr int64_t kRecords = 350'000;  // 99 MB
  constexpr int kRuns = 10;
  constexpr int64_t kChanged = 1000;  // the record changed in place
  LargePurgeCase laid(kRecords);
  const TempDir& dir = laid.dir;
  const int64_t oldLength = laid.purge.oldMaster.size;
  const int64_t newLength = laid.purge.newMaster.size;
  MasterRecord original;
  {
    std::ifstream file(laid.oldMasterFile, std::ios::binary);
    file.seekg(kChanged * kRecordBytes);
    file.read(reinterpret_cast<char*>(&original), sizeof original);
  }
  const MasterRecord changed = LastingRecord("changed in place");
  // The new master of the changed master: one record longer where the
  // record changed was one the purge dropped.
  const int64_t changedLength =
      newLength + (CountOf(laid.purge.newMasterFile, original) == 0 ? kRecordBytes : 0);
  const std::chrono::microseconds held = HeldMomentIn(dir.path);
  const bool fast = 2 * held <= std::chrono::microseconds(300);
  const std::chrono::microseconds every = fast ? std::chrono::microseconds(300) : 3 * held;
  const std::chrono::microseconds read =
      fast ? std::chrono::microseconds(2000) : std::max(std::chrono::microseconds(2000), 12 * held);
  ProofTally tally;
  std::string lastStop;  // what the last run that stopped wrote
  for (int run = 1; run <= kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    laid.Lay();
    std::string master = dir.File("DATA/SWAPWELL.DAT");
    Reader first = StartReader(master, read), second = StartReader(master, read);
    Writer appender = StartWriter(master, every);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pid_t purge = StartPurge({dir.path, dir.File("output")});
    // In the pass: the open waits until the run lets it through.
    for (int waited = 0; NamelessNewMasterLength(purge) <= 0 && waited < 20'000; ++waited)
      usleep(500);
    int fd = open(master.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(pwrite(fd, &changed, sizeof changed, kChanged * kRecordBytes),
              static_cast<ssize_t>(sizeof changed));
    close(fd);
    int status = WaitForPurge(purge);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // they go on after the run
    // Each inherits the pipes of those started before it: stopped the other
    // way round.
    std::set<std::string> written = StopWriter(appender);
    std::vector<int64_t> lengths = StopReader(second), more = StopReader(first);
    lengths.insert(lengths.end(), more.begin(), more.end());
    tally.Count("exit status " + std::to_string(status));
    tally.Count("appended", written.size());

    ExpectEachWrittenOnce(written, {{master, -1}, {dir.File("DATA/SWAPWELL.BAK"), -1}}, &tally);
    OpensSeen opens = TallyOpens(lengths, {oldLength, changedLength},
                                 static_cast<int64_t>(written.size()), &tally);
    std::map<std::string, int64_t>& seen = opens.counts;
    const std::string& partials = opens.partials;
    EXPECT_EQ(seen["ENOENT"], 0);
    EXPECT_EQ(seen["empty"], 0);
    EXPECT_EQ(seen["partial"], 0) << "partial masters of" << partials
                                  << " bytes; whole: " << oldLength << ", " << changedLength
                                  << " and " << written.size() << " appended";
    if (status == kExitComplete) {
      EXPECT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
      EXPECT_EQ(CountOf(master, changed), 1) << "the change in place";
      EXPECT_EQ(CountOf(master, original), 0) << "the record as it was before its change";
      tally.Count("changes kept", CountOf(master, changed));
    } else {
      lastStop = ReadBytes(dir.File("output"));
      EXPECT_EQ(status, kExitFatalStop) << "only a master the application kept opening\n"
                                        << lastStop;
    }
  }
  EXPECT_GE(tally.counts["exit status " + std::to_string(kExitComplete)], kRuns - 1) << lastStop;
  AddToProofSummary("a busy application: " + PurgesOf(kRuns, kRecords) +
                    " beside an appender every " + MillisecondsOf(every) +
                    " and two readers every " + MillisecondsOf(read) +
                    ", a record changed in place mid-pass: " +
                    tally.Of("exit status " + std::to_string(kExitComplete)) + " completed, " +
                    tally.Of("changes kept") + " changes in place kept, " + tally.Of("appended") +
                    " records appended, " + tally.Of("found once") + " found once; the readers' " +
                    OpensOf(tally));
}

// A machine-wide setting for one test, put back however the test ends.
// Such a test runs alone (its suite is registered apart, RUN_SERIAL).
struct HostSetting {
  std::string path, before;
  HostSetting(const std::string& settingPath, const std::string& value)
      : path(settingPath), before(ReadBytes(settingPath)) {
    WriteBytes(path, value);
  }
  ~HostSetting() { WriteBytes(path, before); }
};

// The files a stopped run left beside an application that wrote into the
// new master: the check says that the recovery can restore the backup, and
// the recovery leaves the old master (its first `oldMasterLength` bytes,
// the test's DIR/old-master) followed by the application's records, the
// names in `added` (each record's first field), in their order, each once.
void ExpectTheRecoveryKeepsWhatTheApplicationAdded(const TempDir& dir, int64_t oldMasterLength,
                                                   const std::vector<std::string>& added) {
  ProgramRun check = RunPurge({"--check", "SWAPWELL.CFG"}, dir.path);
  EXPECT_EQ(check.exitStatus, kExitRecoverableBackup) << check.output;
  EXPECT_NE(check.errorOutput.find("Run " + AdvisedIn(dir.path, "--recover") +
                                   " to restore DATA\\SWAPWELL.BAK."),
            std::string::npos)
      << check.errorOutput;
  ProgramRun recovery = RunPurge({"--recover", "SWAPWELL.CFG"}, dir.path);
  EXPECT_EQ(recovery.exitStatus, kExitComplete) << recovery.output;
  std::string kept = added.size() == 1 ? "Kept 1 record that another program added.\n"
                                       : "Kept " + std::to_string(added.size()) +
                                             " records that another program added.\n";
  EXPECT_NE(recovery.output.find("Restored DATA\\SWAPWELL.DAT from DATA\\SWAPWELL.BAK.\n" + kept),
            std::string::npos)
      << recovery.output;
  EXPECT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
  std::string master = dir.File("DATA/SWAPWELL.DAT");
  EXPECT_EQ(DigestOf(master, oldMasterLength), DigestOf(dir.File("old-master")));
  ASSERT_EQ(LengthByName(master),
            oldMasterLength + static_cast<int64_t>(added.size() * kRecordLength));
  std::ifstream file(master, std::ios::binary);
  file.seekg(oldMasterLength);
  for (const std::string& name : added) {
    MasterRecord record;
    file.read(reinterpret_cast<char*>(&record), sizeof record);
    EXPECT_EQ(std::string(record.text1, name.size()), name);
  }
}

// A run paused (Ctrl-Z, a hung disk) past the host's lease break time: the
// application's open goes through once the host has taken the lease away,
// and what it appends must be neither overwritten by the run nor lost by
// the runs that follow, whether or not the run heard of the break. Beside
// the master, the open is of the old master, whose records the run catches
// up: it completes, the record in the new master once. Where the master is
// renamed aside, the open is of the new master: the run stops, and the
// recovery keeps the record.
TEST(LeaseBreakTest, ARunPausedPastTheBreakTimeWritesNothingOverTheApplicationsRecord) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to set fs.lease-break-time";
  HostSetting breakTime("/proc/sys/fs/lease-break-time", "1\n");  // 45 s by default
  constexpr int64_t kRecords = 300'000;                           // 85 MB
  LargePurgeCase laid(kRecords);
  const TempDir& dir = laid.dir;
  const FileDigest& oldMaster = laid.purge.oldMaster;
  const int64_t oldMasterLength = LengthByName(dir.File("old-master"));
  const MasterRecord appended = LastingRecord("appended by the application");
  struct Case {
    std::string name;
    bool aside;  // the master renamed aside
    bool blocked;
  } cases[] = {
      {"beside the master, SIGIO as the run finds it", false, false},
      {"beside the master, SIGIO blocked by the caller", false, true},
      {"renamed aside, SIGIO as the run finds it", true, false},
      {"renamed aside, SIGIO blocked by the caller", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> prefix =
        c.aside ? WithFaultInterposer(dir.path, {"SWAPWELL_FAULT_NO_TMPFILE=1"})
                : std::vector<std::string>{"env"};
    if (c.blocked) prefix.insert(prefix.begin() + 1, "--block-signal=SIGIO");
    pid_t run;
    ASSERT_TRUE(StartPausedMidPass(laid, dir.File("run.log"), prefix, &run));
    // The open waits out the break time.
    int fd = open(dir.File("DATA/SWAPWELL.DAT").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, &appended, sizeof appended), static_cast<ssize_t>(sizeof appended));
    close(fd);
    kill(run, SIGCONT);
    if (!c.aside) {
      EXPECT_EQ(WaitForPurge(run), kExitComplete) << ReadBytes(dir.File("run.log"));
      EXPECT_EQ(CountOf(dir.File("DATA/SWAPWELL.DAT"), appended), 1) << "the application's record";
      EXPECT_EQ(LengthByName(dir.File("DATA/SWAPWELL.DAT")),
                LengthByName(laid.purge.newMasterFile) + kRecordLength);
      EXPECT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
      continue;
    }
    EXPECT_EQ(WaitForPurge(run), kExitFailure);
    std::string log = ReadBytes(dir.File("run.log"));
    EXPECT_NE(log.find("Error writing DATA\\SWAPWELL.DAT: another program began to open it\n"
                       "Every record of the old master is in DATA\\SWAPWELL.BAK.  See docs.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(CountOf(dir.File("DATA/SWAPWELL.DAT"), appended), 1) << "the application's record";
    EXPECT_EQ(DigestOf(dir.File("DATA/SWAPWELL.BAK")), oldMaster);

    // The run noted its own bytes of the new master with the backup: the
    // check says the recovery can restore it, and the recovery leaves the
    // old master with the application's record after it.
    ExpectTheRecoveryKeepsWhatTheApplicationAdded(dir, oldMasterLength,
                                                  {"appended by the application"});
  }
}

// A write of the run's held up (a hung disk) after its hold check and past
// the host's lease break time, while an application appends: the
// application's records land before the run's (the new master is written
// at its end), the run stops, and the recovery restores the old master with
// exactly the application's records after it, none of the run's twice.
TEST(LeaseBreakTest, AWriteHeldUpPastTheBreakTimeLeavesTheRecoveryTheApplicationsRecordsOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to set fs.lease-break-time";
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace";
  HostSetting breakTime("/proc/sys/fs/lease-break-time", "1\n");  // 45 s by default
  constexpr int64_t kRecords = 300'000;                           // 85 MB
  constexpr int kHeldWrite = 4;  // of the run's writes into the new master
  constexpr int64_t kWriteBytes = kRecordBytes * 2 * 1024;
  LargePurgeCase laid(kRecords);
  const TempDir& dir = laid.dir;
  const int64_t oldMasterLength = LengthByName(dir.File("old-master"));
  laid.Lay();
  const std::string master = dir.File("DATA/SWAPWELL.DAT");
  // strace picks the new master's writes by its path, which the descriptor
  // of a file made without a name never takes (it keeps its first,
  // "#INODE (deleted)"): the interposer has the run make it by name.
  std::vector<std::string> traced = Strace();
  traced.insert(
      traced.end(),
      {"-qq", "-o", "/dev/null", "-E", std::string("LD_PRELOAD=") + SWAPWELL_FAULT_INJECTION, "-E",
       "SWAPWELL_FAULT_DIR=" + dir.path, "-E", "SWAPWELL_FAULT_NO_TMPFILE=1", "-P", master, "-e",
       "trace=write", "-e", "inject=write:delay_enter=3000000:when=" + std::to_string(kHeldWrite)});
  pid_t run = StartPurge({dir.path, dir.File("run.log"), traced});
  // The run is in its held-up write once the new master holds the writes
  // before it and grows no more.
  const int64_t before = (kHeldWrite - 1) * kWriteBytes;
  bool held = false;
  for (int waited = 0; waited < 20'000 && !held; ++waited) {
    usleep(1000);
    if (LengthByName(master) != before) continue;
    usleep(200'000);
    held = LengthByName(master) == before;
  }
  ASSERT_TRUE(held) << "the new master holds " << LengthByName(master) << " bytes";
  Writer writer = StartWriter(master);
  int status = WaitForPurge(run);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // it goes on after the run
  std::set<std::string> written = StopWriter(writer);
  std::string log = ReadBytes(dir.File("run.log"));
  EXPECT_EQ(status, kExitFailure) << log;
  ASSERT_FALSE(written.empty());
  // The application's first record is where the run's held-up write was
  // to go; the run's write lies after the application's records.
  {
    std::ifstream file(master, std::ios::binary);  // closed before the recovery
    MasterRecord record;
    file.seekg(before);
    file.read(reinterpret_cast<char*>(&record), sizeof record);
    EXPECT_EQ(std::string(record.text1, 16), *written.begin());
  }
  AddToProofSummary("a held-up write: the run's write held up 3 s after its hold check, " +
                    std::to_string(written.size()) +
                    " records appended by another program meanwhile and after, the run stopped "
                    "(exit status " +
                    std::to_string(status) + "), the recovery kept each of them once");
  ExpectTheRecoveryKeepsWhatTheApplicationAdded(
      dir, oldMasterLength, std::vector<std::string>(written.begin(), written.end()));
}

// The files a stopped run left where the master was renamed aside and
// another program appended to the new master, with the run's note of its
// own bytes, kept across an unmount and a mount of their file system (a
// btrfs, or a loop device, is given another device number then): the check
// still says the recovery can restore the backup, and the recovery keeps
// the other program's records after the old master. Where the file system's
// test script offers a remount (SWAPWELL_TEST_REMOUNT, cmake/run-on-file-system).
TEST(SharedHostTest, ANoteOfAStoppedRunSurvivesARemount) {
  const char* remount = std::getenv("SWAPWELL_TEST_REMOUNT");
  if (remount == nullptr || *remount == '\0') GTEST_SKIP() << "no remount offered here";
  TempDir dir;
  std::filesystem::create_directory(dir.File("DATA"));
  WriteConfig(dir.path, "DATA\\");
  std::string old;
  for (int i = 0; i < 100; ++i) old += RecordBytes(LastingRecord("old " + std::to_string(i)));
  const std::string added = RecordBytes(LastingRecord("added since"));
  const std::string master = dir.File("DATA/SWAPWELL.DAT"), backup = dir.File("DATA/SWAPWELL.BAK");
  WriteBytes(dir.File("old-master"), old);
  WriteBytes(backup, old);
  WriteBytes(master, old.substr(0, 10 * kRecordLength) + added);
  FileIdentity before;
  {
    HostFile named, noted;
    std::string reason;
    ASSERT_TRUE(OpenFile(master, OpenMode::kReadOnly, &named, &reason)) << reason;
    ASSERT_TRUE(OpenFile(backup, OpenMode::kReadWrite, &noted, &reason)) << reason;
    OwnBytes own{{}, static_cast<int64_t>(old.size()), {{0, 10 * kRecordBytes}}};
    ASSERT_TRUE(IdentityOf(named, &own.newMaster, &reason)) << reason;
    before = own.newMaster;
    ASSERT_TRUE(SetNote(noted, kOwnBytesNote, OwnBytesNoteOf(own), &reason)) << reason;
    ASSERT_TRUE(SyncFile(noted, &reason)) << reason;
    CloseFile(&named, &reason);
    CloseFile(&noted, &reason);
  }
  ASSERT_EQ(std::system(remount), 0) << remount;
  struct stat now;
  ASSERT_EQ(stat(master.c_str(), &now), 0);
  EXPECT_NE(now.st_dev, before.device) << "the mount kept the device number: nothing to show";
  ExpectTheRecoveryKeepsWhatTheApplicationAdded(dir, static_cast<int64_t>(old.size()),
                                                {"added since"});
}

// An appender every 0.3 to 1 ms beside recoveries of a stopped run's files
// whose backup notes the run's own bytes: every record it appended is in
// the master afterwards, once; a recovery that completed left the old
// master with the appended records after it, and one that an open of the
// master raced left the files as they were.
TEST(SharedHostTest, RecoveriesBesideAnAppenderLoseAndDoubleNoRecord) {
  constexpr int kRecoveries = 100;
  constexpr int64_t kOldRecords = 3000, kCopied = 1000;
  TempDir dir;
  std::string old;
  for (int64_t i = 0; i < kOldRecords; ++i)
    old += RecordBytes(LastingRecord("old " + std::to_string(i)));
  WriteBytes(dir.File("old-master"), old);
  const std::string master = dir.File("DATA/SWAPWELL.DAT"), backup = dir.File("DATA/SWAPWELL.BAK");
  ProofTally tally;
  for (int attempt = 1; attempt <= kRecoveries; ++attempt) {
    SCOPED_TRACE("recovery " + std::to_string(attempt));
    std::filesystem::remove_all(dir.File("DATA"));
    std::filesystem::create_directory(dir.File("DATA"));
    WriteConfig(dir.path, "DATA\\");
    WriteBytes(backup, old);
    WriteBytes(master, old.substr(0, kCopied * kRecordLength));
    {
      HostFile named, noted;
      std::string reason;
      ASSERT_TRUE(OpenFile(master, OpenMode::kReadOnly, &named, &reason)) << reason;
      ASSERT_TRUE(OpenFile(backup, OpenMode::kReadWrite, &noted, &reason)) << reason;
      OwnBytes own{{}, kOldRecords * kRecordBytes, {{0, kCopied * kRecordBytes}}};
      ASSERT_TRUE(IdentityOf(named, &own.newMaster, &reason)) << reason;
      ASSERT_TRUE(SetNote(noted, kOwnBytesNote, OwnBytesNoteOf(own), &reason)) << reason;
      CloseFile(&named, &reason);
      CloseFile(&noted, &reason);
    }
    Writer appender = StartWriter(master, std::chrono::microseconds(300 + attempt * 7 % 700));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ProgramRun recovery = RunPurge({"--recover", "SWAPWELL.CFG"}, dir.path);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::set<std::string> written = StopWriter(appender);
    tally.Count("exit status " + std::to_string(recovery.exitStatus));
    tally.Count("appended", written.size());
    // The backup's old master only: a merge cut off leaves what it
    // appended after it, which the next recovery writes afresh.
    ExpectEachWrittenOnce(written, {{master, -1}, {backup, static_cast<int64_t>(old.size())}},
                          &tally);
    if (recovery.exitStatus == kExitComplete) {
      EXPECT_FALSE(PathExists(backup));
      EXPECT_EQ(DigestOf(master, static_cast<int64_t>(old.size())),
                DigestOf(dir.File("old-master")));
      EXPECT_EQ(LengthByName(master),
                static_cast<int64_t>(old.size() + written.size() * kRecordLength));
    } else {
      // Refused or raced, touching neither file but for what was appended.
      EXPECT_TRUE(recovery.exitStatus == kExitFailure || recovery.exitStatus == kExitFatalStop)
          << recovery.output;
      EXPECT_EQ(DigestOf(backup, static_cast<int64_t>(old.size())),
                DigestOf(dir.File("old-master")));
    }
  }
  AddToProofSummary("recoveries beside an appender: " + std::to_string(kRecoveries) +
                    " recoveries while another program appended a record every 0.3 to 1 ms: " +
                    tally.Of("appended") + " records appended, " + tally.Of("found once") +
                    " found once afterwards; " +
                    tally.Of("exit status " + std::to_string(kExitComplete)) + " completed, " +
                    tally.Of("exit status " + std::to_string(kExitFailure)) +
                    " stopped for another program's open, " +
                    tally.Of("exit status " + std::to_string(kExitFatalStop)) + " refused");
}

// A name that another program replaces while the run goes on (a rename
// opens nothing, so no lease breaks): a file renamed over the new master
// must keep the backup; a data directory moved away and another put under
// its name must leave the run working in the directory it locked, and the
// other untouched.
TEST(SharedHostTest, ANameReplacedMidPassKeepsEveryRecordInTheLockedDirectory) {
  constexpr int64_t kRecords = 300'000;  // 85 MB
  LargePurgeCase laid(kRecords);
  const TempDir& dir = laid.dir;
  const FileDigest& oldMaster = laid.purge.oldMaster;
  const FileDigest& newMaster = laid.purge.newMaster;
  const std::string replacement = MasterOf({{"54321", "12-31-99", "put in place by another"}});
  const std::vector<std::string> aside =
      WithFaultInterposer(dir.path, {"SWAPWELL_FAULT_NO_TMPFILE=1"});
  auto renameOverTheMaster = [&] {
    WriteBytes(dir.File("DATA/replacement"), replacement);
    std::filesystem::rename(dir.File("DATA/replacement"), dir.File("DATA/SWAPWELL.DAT"));
  };
  struct Case {
    std::string name;
    std::vector<std::string> prefix;
    std::function<void()> replace;
    std::function<void()> expect;
    std::string report = "";  // the stop's, when a file was replaced
  } cases[] = {
      // Beside the master: another program's master in place of the old one,
      // which the run leaves it, changing nothing.
      {"a file renamed over the master",
       {},
       renameOverTheMaster,
       [&] {
         EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), replacement);
         EXPECT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
       },
       "Error reading DATA\\SWAPWELL.DAT: another program replaced it during the purge\n"
       "swapwell-purge: purge of SWAPWELL.CFG stopped"},
      {"a file renamed over the new master, the master renamed aside", aside, renameOverTheMaster,
       [&] {
         EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), replacement);
         EXPECT_EQ(DigestOf(dir.File("DATA/SWAPWELL.BAK")), oldMaster);
       },
       "Error writing DATA\\SWAPWELL.DAT: another program replaced it during the purge\n"
       "Every record of the old master is in DATA\\SWAPWELL.BAK.  See docs.\n"},
      {"the data directory moved and another put under its name",
       {},
       [&] {
         std::filesystem::rename(dir.File("DATA"), dir.File("LOCKED"));
         std::filesystem::create_directory(dir.File("DATA"));
         WriteBytes(dir.File("DATA/SWAPWELL.BAK"), replacement);
       },
       [&] {
         EXPECT_EQ(DigestsIn(dir.File("LOCKED")),
                   (std::map<std::string, FileDigest>{{"SWAPWELL.DAT", newMaster}}));
         EXPECT_EQ(StateOf(dir.File("DATA")).size(), 1u) << "the other directory, untouched";
         EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.BAK")), replacement);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.File("LOCKED"));
    pid_t run;
    ASSERT_TRUE(StartPausedMidPass(laid, dir.File("run.log"), c.prefix, &run));
    c.replace();
    kill(run, SIGCONT);
    int status = WaitForPurge(run);
    std::string log = ReadBytes(dir.File("run.log"));
    EXPECT_EQ(status, c.report.empty() ? kExitComplete : kExitFailure) << log;
    if (!c.report.empty()) {
      EXPECT_NE(log.find(c.report), std::string::npos) << log;
    }
    c.expect();
  }
}

// Where the master is renamed aside, another program that opens the backup
// mid-pass: its open waits on the run's lease. A writer's is never
// outlived: the run stops and puts the old master back under its name, and
// the open then completes on that master, so the writer's record lands in
// the live master. A reader's (a backup agent's) is: the run completes
// within the lease break time, and the open completes on the old master it
// asked for, deleted by then.
TEST(SharedHostTest, AnOpenOfTheBackupMidPassGetsTheOldMaster) {
  constexpr int64_t kRecords = 300'000;  // 85 MB
  LargePurgeCase laid(kRecords);
  const TempDir& dir = laid.dir;
  const MasterRecord appended = LastingRecord("appended by the application");
  for (bool writer : {false, true}) {
    SCOPED_TRACE(writer ? "a writer" : "a reader");
    pid_t run;
    ASSERT_TRUE(StartPausedMidPass(laid, dir.File("run.log"),
                                   WithFaultInterposer(dir.path, {"SWAPWELL_FAULT_NO_TMPFILE=1"}),
                                   &run));
    std::string firstBytes;
    int64_t readerLength = -1;
    std::thread other([&] {
      int fd = open(dir.File("DATA/SWAPWELL.BAK").c_str(),
                    (writer ? O_WRONLY | O_APPEND : O_RDONLY) | O_CLOEXEC);
      if (fd < 0) return;
      if (writer) {
        if (write(fd, &appended, sizeof appended) != static_cast<ssize_t>(sizeof appended))
          firstBytes = "failed";
      } else {
        char bytes[10];
        struct stat opened {};
        if (read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes))
          firstBytes.assign(bytes, sizeof bytes);
        if (fstat(fd, &opened) == 0) readerLength = opened.st_size;
      }
      close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its open waits on the lease
    kill(run, SIGCONT);
    EXPECT_EQ(WaitForPurge(run), writer ? kExitFailure : kExitComplete);
    other.join();
    std::string log = ReadBytes(dir.File("run.log"));
    EXPECT_EQ(log.find("Error reading DATA\\SWAPWELL.BAK: another program began to open it\n"
                       "The master is as it was before the purge.\n"
                       "swapwell-purge: purge of SWAPWELL.CFG stopped (exit status 2): ") !=
                  std::string::npos,
              writer)
        << log;
    EXPECT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
    if (writer) {
      EXPECT_EQ(firstBytes, "");
      EXPECT_EQ(DigestOf(dir.File("DATA/SWAPWELL.DAT"), laid.purge.oldMaster.size),
                laid.purge.oldMaster);
      EXPECT_EQ(LengthByName(dir.File("DATA/SWAPWELL.DAT")),
                laid.purge.oldMaster.size + kRecordLength);
      EXPECT_EQ(CountOf(dir.File("DATA/SWAPWELL.DAT"), appended), 1) << "the writer's record";
    } else {
      EXPECT_EQ(firstBytes, ReadBytes(dir.File("old-master")).substr(0, 10));
      EXPECT_EQ(readerLength, laid.purge.oldMaster.size) << "the reader's open, of the old master";
      EXPECT_EQ(DigestOf(dir.File("DATA/SWAPWELL.DAT")), laid.purge.newMaster);
    }
  }
}

// ---------------------------------------------------------------------------

TEST(SharedHostTest, OfTwoPurgesStartedTogetherOneCompletesAndTheOtherStops) {
  constexpr int64_t kRecords = 300'000;  // 85 MB: a run outlasts the other's start
  constexpr int kPairs = 20;
  TempDir dir;
  std::filesystem::create_directory(dir.File("DATA"));
  WriteConfig(dir.path, "DATA\\");
  PurgeCase purge;
  purge.dir = dir.path;
  std::string oldMaster = dir.File("old-master");
  purge.newMasterFile = dir.File("expected-new-master");
  WriteLargeMasters(kRecords, oldMaster, purge.newMasterFile);
  purge.oldMaster = DigestOf(oldMaster);
  purge.newMaster = DigestOf(purge.newMasterFile);

  struct Way {
    std::string name;
    std::vector<std::string> prefix;
  } ways[] = {
      {"renamed", {}},
      // A file system whose rename cannot refuse to replace.
      {"linked and deleted", WithFaultInterposer(dir.path, {"SWAPWELL_FAULT_NO_REPLACE=1"})},
  };
  int oneAfterTheOther = 0;
  for (const Way& way : ways) {
    for (int pair = 1; pair <= kPairs; ++pair) {
      SCOPED_TRACE(way.name + ", pair " + std::to_string(pair));
      std::filesystem::remove_all(dir.File("DATA"));
      std::filesystem::create_directory(dir.File("DATA"));
      std::filesystem::copy_file(oldMaster, purge.Master());
      pid_t first = StartPurge({dir.path, dir.File("first.log"), way.prefix});
      pid_t second = StartPurge({dir.path, dir.File("second.log"), way.prefix});
      std::multiset<int> statuses = {WaitForPurge(first), WaitForPurge(second)};
      // The second can reach the lock only as the first lets go of it (a
      // slow start under the sanitizers): it then purges the purged master
      // alone, changing nothing.
      if (statuses == std::multiset<int>{kExitComplete, kExitComplete}) {
        ++oneAfterTheOther;
      } else {
        EXPECT_EQ(statuses, (std::multiset<int>{kExitComplete, kExitFatalStop}));
        std::string stopped = ReadBytes(dir.File("first.log")) + ReadBytes(dir.File("second.log"));
        EXPECT_NE(stopped.find("Another purge of DATA\\ is running.\nSee docs - FATAL!\n"),
                  std::string::npos)
            << stopped;
      }
      EXPECT_EQ(LifecycleOf(purge), kBackupDeleted);
    }
  }
  std::filesystem::remove_all(dir.File("DATA"));
  AddToProofSummary("two purges: " + std::to_string(kPairs) +
                    " pairs started together on one directory, and as many where rename cannot "
                    "refuse to replace: one completed, the other stopped (or, in " +
                    std::to_string(oneAfterTheOther) +
                    " pairs, started only as the first ended and purged alone), the master "
                    "purged once");
}

// A lock on the data directory that no purge holds (an operator's flock,
// a backup agent's) stops every run before anything changes, as a purge's
// does, but is not called a purge's (above).
TEST(SharedHostTest, ALockThatNoPurgeHoldsIsNotCalledAPurge) {
  for (std::vector<std::string> arguments : std::vector<std::vector<std::string>>{
           {"SWAPWELL.CFG"}, {"--check", "SWAPWELL.CFG"}, {"--recover", "SWAPWELL.CFG"}}) {
    SCOPED_TRACE(arguments.front());
    TempDir dir;
    LayPurge(dir, MasterOf({{"12345", "01-01-60"}, {"00000", "01-01-60"}}));
    int held = open(dir.File("DATA").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    auto before = StateOf(dir.File("DATA"));
    ProgramRun run = RunPurge(arguments, dir.path, FixedClock("2026-12-22"));
    close(held);
    EXPECT_EQ(run.exitStatus, kExitFatalStop) << run.output;
    EXPECT_EQ(RowsFrom(run.output, 12),
              "Another purge or program holds DATA\\ locked.\nSee docs - FATAL!\n");
    EXPECT_EQ(StateOf(dir.File("DATA")), before);
  }
}

// A run started with many descriptors inherited (a scheduler that leaks
// them) holds its files under leases whatever their numbers.
TEST(SharedHostTest, ARunWithManyDescriptorsInheritedHoldsItsFiles) {
  constexpr rlim_t kInherited = 300;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 2 * kInherited)
    GTEST_SKIP() << "the descriptor limit is below " << 2 * kInherited;
  TempDir dir;
  LayPurge(dir, MasterOf({{"12345", "01-01-60"}, {"00000", "01-01-60"}}));
  // Without close-on-exec, as a leaking parent leaves them.
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<int> inherited(kInherited);
  for (int& fd : inherited) fd = fcntl(null, F_DUPFD, 3);
  ProgramRun run = RunPurgeToday(dir.path);
  for (int fd : inherited) close(fd);
  close(null);
  ASSERT_GE(inherited.back(), static_cast<int>(kInherited));
  EXPECT_EQ(run.exitStatus, kExitComplete) << run.output;
  EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), MasterOf({{"12345", "01-01-60"}}));
  EXPECT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
}

// ---------------------------------------------------------------------------

// Every extended attribute of a file (its ACL among them), by name.
std::map<std::string, std::string> AttributesOf(const std::string& path) {
  std::map<std::string, std::string> attributes;
  std::vector<char> names(65536);
  ssize_t size = listxattr(path.c_str(), names.data(), names.size());
  for (ssize_t at = 0; at < size; at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    std::vector<char> value(65536);
    ssize_t length = getxattr(path.c_str(), name, value.data(), value.size());
    attributes[name] = std::string(value.data(), length < 0 ? 0 : length);
  }
  return attributes;
}

struct Ownership {
  mode_t mode;
  uid_t owner;
  gid_t group;
  std::map<std::string, std::string> attributes;
  int flags;  // the inode flags (chattr), 0 where the file system has none
  bool operator==(const Ownership&) const = default;
};

void PrintTo(const Ownership& o, std::ostream* out) {
  *out << "mode " << std::oct << o.mode << std::dec << ", " << o.owner << ":" << o.group;
  for (const auto& [name, value] : o.attributes)
    *out << ", " << name << " (" << value.size() << " bytes)";
  *out << ", flags " << std::hex << o.flags << std::dec;
}

int InodeFlagsOf(const std::string& path) {
  int flags = 0;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;
  if (fd >= 0) close(fd);
  return flags;
}

Ownership OwnershipOf(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return {info.st_mode & 07777, info.st_uid, info.st_gid, AttributesOf(path), InodeFlagsOf(path)};
}

void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

TEST(SharedHostTest, TheNewMasterKeepsTheOldOnesOwnerModeAndAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files other owners";
  struct Case {
    std::string name;
    mode_t mode;
    uid_t owner = 0;
    gid_t group = 0;
    std::string acl = "";         // setfacl -m, on the master
    std::string attribute = "";   // an extended attribute, name=value
    std::string defaultAcl = "";  // setfacl -d -m, on the directory
    std::string inodeFlags = "";  // chattr
  } cases[] = {
      {"owner only", 0600},
      {"group reads", 0640},
      {"read only", 0444},
      {"another owner and group", 0640, 1234, 5678},
      {"an ACL entry", 0640, 0, 0, "u:nobody:r"},
      {"a user attribute", 0600, 0, 0, "", "user.swapwell=kept"},
      // Only the run's own note of its own bytes is the program's.
      {"an application's attribute named as the program's", 0600, 0, 0, "",
       "user.swapwell.application=kept"},
      {"a security attribute", 0600, 0, 0, "", "security.swapwell=kept"},
      {"a default ACL on the directory, none on the master", 0644, 0, 0, "", "", "u:nobody:rw"},
      {"inode flags: no dump, no access time", 0600, 0, 0, "", "", "", "+dA"},
  };
  const std::string master = MasterOf({{"12345", "01-01-60"}, {"00000", "01-01-60"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LayPurge(dir, master);
    std::string path = dir.File("DATA/SWAPWELL.DAT");
    ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    if (!c.acl.empty()) Shell("setfacl -m " + c.acl + " " + path);
    if (!c.attribute.empty()) {
      std::string name = c.attribute.substr(0, c.attribute.find('='));
      std::string value = c.attribute.substr(name.size() + 1);
      ASSERT_EQ(setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
    }
    if (!c.defaultAcl.empty()) Shell("setfacl -d -m " + c.defaultAcl + " " + dir.File("DATA"));
    if (!c.inodeFlags.empty()) Shell("chattr " + c.inodeFlags + " " + path);
    Ownership before = OwnershipOf(path);
    if (!c.inodeFlags.empty() && before.flags == 0) {
      std::cout << "skipped, no inode flags on this file system: " << c.name << "\n";
      continue;
    }

    ProgramRun run = RunPurgeToday(dir.path);
    EXPECT_EQ(run.exitStatus, kExitComplete) << run.output;
    EXPECT_EQ(ReadBytes(path), MasterOf({{"12345", "01-01-60"}}));
    EXPECT_EQ(OwnershipOf(path), before);
  }
}

// The check stops where the purge would, the master's owner given in its
// trial of the new master where it completes.
TEST(SharedHostTest, ARunnerWhoCouldNotGiveTheMasterItsOwnerStopsFirst) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
  const std::string master = MasterOf({{"12345", "01-01-60"}});
  struct Case {
    std::string name;
    uid_t owner;
    int exitStatus;
    std::string message;              // from row 12
    const char* attribute = nullptr;  // one only a privileged process may set
    mode_t dataMode = 0777;           // root's DATA/
  } cases[] = {
      {"the master is root's", 0, kExitFatalStop, MasterStop("belongs to another user.")},
      {"the master is the runner's", 65534, kExitComplete, ""},
      {"the runner's master with a security attribute", 65534, kExitFatalStop,
       MasterStop("belongs to another user."), "security.swapwell"},
      // The create is refused for the directory, which the stop names.
      {"the runner's master in a directory it may not write", 65534, kExitFailure,
       "Error creating DATA\\SWAPWELL.DAT: Permission denied\n"
       "This runner may not create a file in DATA\\.\n",
       nullptr, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LayPurge(dir, master);
    ASSERT_EQ(chmod(dir.File("DATA").c_str(), c.dataMode), 0);
    ASSERT_EQ(chown(dir.File("DATA/SWAPWELL.DAT").c_str(), c.owner, c.owner), 0);
    if (c.attribute != nullptr) {
      ASSERT_EQ(setxattr(dir.File("DATA/SWAPWELL.DAT").c_str(), c.attribute, "x", 1, 0), 0);
    }
    auto before = StateOf(dir.File("DATA"));
    // The check first, as a preflight: the purge's own stop, or exit 0.
    ProgramRun check = RunPurgeTodayAs(kAsNobody, dir.path, "--check");
    EXPECT_EQ(check.exitStatus, c.exitStatus) << check.output;
    if (c.exitStatus != kExitComplete) {
      EXPECT_EQ(RowsFrom(check.output, 12), c.message) << check.output;
    }
    EXPECT_EQ(StateOf(dir.File("DATA")), before) << "the check changed a file";
    ProgramRun run = RunPurgeTodayAs(kAsNobody, dir.path);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.output;
    if (c.exitStatus == kExitComplete) {
      EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), master);
      EXPECT_EQ(OwnershipOf(dir.File("DATA/SWAPWELL.DAT")).owner, c.owner);
    } else {
      EXPECT_EQ(RowsFrom(run.output, 12), c.message) << run.output;
      EXPECT_EQ(run.errorOutput, c.message);
      EXPECT_EQ(StateOf(dir.File("DATA")), before);
    }
  }
}

// Root without CAP_LEASE (a container or a hardened unit) over another
// user's master gets no lease: every run but the purge with the
// application stopped stops before anything changes, while a program holds
// the file open.
TEST(SharedHostTest, WithoutALeaseOnlyAPurgeWithTheApplicationStoppedChangesAnything) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the master another owner";
  const std::vector<std::string> kWithoutLease = {"setpriv", "--bounding-set=-lease"};
  const std::string master = MasterOf({{"12345", "01-01-60"}, {"00000", "01-01-60"}});
  const std::string kWhy = "This runner lacks the capability CAP_LEASE over another user's file.\n";
  // {STOPPED}: the purge with the application stopped, as advised in the
  // test's directory.
  const std::string kNotHeld = "DATA\\SWAPWELL.DAT cannot be held alone on this host.\n" + kWhy +
                               "With the application stopped, purge with:\n{STOPPED}\n"
                               "See docs - FATAL!\n";
  struct Case {
    std::vector<std::string> arguments;
    bool stoppedRun;  // the backup a stopped run left, and no master
    int exitStatus;
    std::string message;  // from row 12
  } cases[] = {
      {{"SWAPWELL.CFG"}, false, kExitFatalStop, kNotHeld},
      {{"--check", "SWAPWELL.CFG"}, false, kExitFatalStop, kNotHeld},
      {{"--recover", "SWAPWELL.CFG"},
       true,
       kExitFatalStop,
       "DATA\\SWAPWELL.BAK cannot be held alone on this host.\n" + kWhy + "See docs - FATAL!\n"},
      {{"--application-stopped", "SWAPWELL.CFG"}, false, kExitComplete, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    TempDir dir;
    LayPurge(dir, master);
    std::string file = dir.File(c.stoppedRun ? "DATA/SWAPWELL.BAK" : "DATA/SWAPWELL.DAT");
    if (c.stoppedRun) std::filesystem::rename(dir.File("DATA/SWAPWELL.DAT"), file);
    ASSERT_EQ(chown(file.c_str(), 1234, 5678), 0);
    auto before = StateOf(dir.File("DATA"));
    // The application holds the file open unless the operator stopped it.
    int held = c.exitStatus == kExitComplete ? -1 : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ProgramRun run = RunPurge(c.arguments, dir.path, TodaysClock(kWithoutLease));
    if (held >= 0) close(held);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.output;
    if (c.exitStatus == kExitComplete) {
      EXPECT_EQ(ReadBytes(file), MasterOf({{"12345", "01-01-60"}}));
      EXPECT_EQ(OwnershipOf(file).owner, 1234u);
      EXPECT_EQ(OwnershipOf(file).group, 5678u);
      EXPECT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
    } else {
      std::string message = c.message;
      if (size_t at = message.find("{STOPPED}"); at != std::string::npos)
        message.replace(at, 9, AdvisedIn(dir.path, "--application-stopped"));
      EXPECT_EQ(RowsFrom(run.output, 12), RowsOfLines(message)) << run.output;
      EXPECT_EQ(run.errorOutput, message);
      EXPECT_EQ(StateOf(dir.File("DATA")), before);
    }
  }
}

// A check reads the configuration, the master and, beside a backup, both
// data files, and leaves every one's access time as it was (an access time
// older than the modification time, which relatime would update).
TEST(SharedHostTest, ACheckChangesNoAccessTime) {
  for (bool backupBeside : {false, true}) {
    SCOPED_TRACE(backupBeside ? "a backup beside the master" : "the master alone");
    TempDir dir;
    LayPurge(dir, MasterOf({{"12345", "01-01-60"}}));
    std::vector<std::string> files = {dir.File("SWAPWELL.CFG"), dir.File("DATA/SWAPWELL.DAT")};
    if (backupBeside) {
      files.push_back(dir.File("DATA/SWAPWELL.BAK"));
      WriteBytes(files.back(), MasterOf({{"12345", "01-01-60"}}));
    }
    std::map<std::string, timespec> accessed;
    for (const std::string& file : files) {
      timespec times[2] = {{946'684'800, 0}, {0, UTIME_OMIT}};  // accessed in 2000
      ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
      struct stat info {};
      stat(file.c_str(), &info);
      accessed[file] = info.st_atim;
    }
    ProgramRun run = RunPurgeToday({"--check", "SWAPWELL.CFG"}, dir.path);
    EXPECT_EQ(run.exitStatus, backupBeside ? kExitRecoverableBackup : kExitComplete) << run.output;
    for (const std::string& file : files) {
      struct stat info {};
      stat(file.c_str(), &info);
      EXPECT_EQ(info.st_atim.tv_sec, accessed[file].tv_sec) << file;
    }
  }
}

// ---------------------------------------------------------------------------

TEST(SharedHostTest, OnlyAPlainFileIsPurged) {
  const std::string master = MasterOf({{"12345", "01-01-60"}});
  struct Case {
    std::string name;
    std::function<bool(const TempDir&)> lay;  // false: cannot be laid here
    std::vector<std::string> user;
    int exitStatus;
    std::string message;
  } cases[] = {
      {"a symbolic link to a master",
       [&](const TempDir& dir) {
         WriteBytes(dir.File("real-master"), master);
         return symlink("../real-master", dir.File("DATA/SWAPWELL.DAT").c_str()) == 0;
       },
       {},
       kExitFatalStop,
       MasterStop("is not a plain file.")},
      {"a FIFO",
       [](const TempDir& dir) { return mkfifo(dir.File("DATA/SWAPWELL.DAT").c_str(), 0644) == 0; },
       {},
       kExitFatalStop,
       MasterStop("is not a plain file.")},
      {"a device",
       [](const TempDir& dir) {
         return mknod(dir.File("DATA/SWAPWELL.DAT").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
       },
       {},
       kExitFatalStop,
       MasterStop("is not a plain file.")},
      {"a data directory the runner may not search",
       [&](const TempDir& dir) {
         WriteBytes(dir.File("DATA/SWAPWELL.DAT"), master);
         return chmod(dir.File("DATA").c_str(), 0700) == 0;
       },
       kAsNobody, kExitFailure, "Error locking DATA\\: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir.File("DATA"));
    WriteConfig(dir.path, "DATA\\");
    if (!c.lay(dir) || (!c.user.empty() && geteuid() != 0)) {
      std::cout << "skipped, not possible for this user: " << c.name << "\n";
      continue;
    }
    auto before = StateOf(dir.File("DATA"));
    FileDigest target = DigestOf(dir.File("real-master"));
    // A FIFO that the run opened would hang it: a time limit ends it then.
    std::vector<std::string> prefix = c.user;
    prefix.insert(prefix.begin(), {"timeout", "20"});
    ProgramRun run = RunPurgeTodayAs(prefix, dir.path);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.output;
    EXPECT_EQ(run.output, kBanner + c.message);
    EXPECT_EQ(run.errorOutput, c.message);
    chmod(dir.File("DATA").c_str(), 0755);
    EXPECT_EQ(StateOf(dir.File("DATA")), before);
    EXPECT_EQ(DigestOf(dir.File("real-master")), target);
  }
}

// ---------------------------------------------------------------------------

// Started without standard input, output and error, the run must not let
// the new master take descriptor 1 and receive the screen.
TEST(SharedHostTest, ClosedStandardStreamsNeverReceiveTheScreenInAFile) {
  struct Case {
    std::string name;
    std::vector<std::string> prefix;
    Lifecycle left;
  } cases[] = {
      {"a complete run", {}, kBackupDeleted},
      {"a run whose first write fails", {}, kOldMasterAside},
  };
  std::vector<Row> rows, kept;
  for (int i = 0; i < 3000; ++i) {
    rows.push_back({i % 10 == 0 ? "00000" : "12345", "01-01-60", "record " + std::to_string(i)});
    if (i % 10 != 0) kept.push_back(rows.back());
  }
  auto interposed = [](const TempDir& dir, const std::vector<std::string>& settings) {
    return WithFaultInterposer(dir.path, settings);
  };
  // The write of the new master's first buffer, as the interposer numbers
  // the operations of a complete run of this master (traced here) on a
  // file system without a file with no name or the exchange.
  int firstWrite = 0;
  {
    TempDir dir;
    SmallPurgeCase(dir, MasterOf(rows), MasterOf(kept));
    PurgeStart traced = {
        dir.path, "",
        interposed(dir, {"SWAPWELL_FAULT_LOG=" + dir.File("log"), "SWAPWELL_FAULT_NO_EXCHANGE=1",
                         "SWAPWELL_FAULT_NO_TMPFILE=1"}),
        true};
    ASSERT_EQ(WaitForPurge(StartPurge(traced)), kExitComplete);
    std::istringstream operations(ReadBytes(dir.File("log")));
    for (std::string line; firstWrite == 0 && std::getline(operations, line);)
      if (line.ends_with(" write DATA/SWAPWELL.DAT")) firstWrite = std::atoi(line.c_str());
    ASSERT_GT(firstWrite, 0) << ReadBytes(dir.File("log"));
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PurgeCase purge = SmallPurgeCase(dir, MasterOf(rows), MasterOf(kept));
    // The exchange refused, so that the stop leaves the new master's first
    // records to look at rather than putting the old master back.
    if (c.left == kOldMasterAside)
      c.prefix = interposed(dir, {"SWAPWELL_FAULT_AT=" + std::to_string(firstWrite),
                                  "SWAPWELL_FAULT_NO_EXCHANGE=1", "SWAPWELL_FAULT_NO_TMPFILE=1"});
    int status = WaitForPurge(StartPurge({dir.path, "", c.prefix, true}));
    EXPECT_EQ(status, c.left == kOldMasterAside ? kExitFailure : kExitComplete);
    EXPECT_EQ(LifecycleOf(purge), c.left);
  }
}

}  // namespace
