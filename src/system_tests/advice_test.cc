// The commands a stop and the check advise, pasted into a shell in another
// folder as an operator pastes them from a log: each must run the program
// on the same configuration and data files, whatever folder it is run in.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "screen/exit_status.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"
#include "testing/purge_runs_posix.h"
#include "testing/test_files.h"

namespace {

const std::string kOldMaster = MasterOf({{"11111", "12-21-26"}, {"22222", "12-22-26"}});

// The line of `lines` that begins with `before` and ends with `after`,
// without them: the command it advises ("" when there is none).
std::string CommandIn(const std::string& lines, const std::string& before,
                      const std::string& after) {
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > before.size() + after.size() && line.starts_with(before) &&
        line.ends_with(after))
      return line.substr(before.size(), line.size() - before.size() - after.size());
  }
  return "";
}

// `command` as pasted into sh in `folder`, with the build's program first
// on the PATH, after `prefix` (the tests' stopped clock, and a user).
ProgramRun Pasted(const std::string& command, const std::string& folder,
                  const std::vector<std::string>& prefix = TodaysClock()) {
  std::string programs = std::filesystem::path(SWAPWELL_PURGE_BINARY).parent_path().string();
  const char* path = std::getenv("PATH");
  std::vector<std::string> words = prefix;
  for (const std::string& word :
       {std::string("env"), "PATH=" + programs + ":" + (path == nullptr ? "" : path),
        std::string("sh"), std::string("-c"), command})
    words.push_back(word);
  return RunCommand(words, folder);
}

// A stopped run's files: its backup beside a master that is empty. The
// purge advises the check, the check the recovery, and the recovery, run
// from another folder, restores the backup: for a data directory relative
// to the run's folder and an absolute one, and for a configuration whose
// name the shell would take apart.
TEST(AdviceTest, TheCheckAndTheRecoveryAdvisedWorkFromAnotherFolder) {
  struct Case {
    std::string name;
    std::string config;  // its name
    bool absolute;       // the data directory written as an absolute path
  } cases[] = {
      {"a relative data directory", "SWAPWELL.CFG", false},
      {"an absolute data directory", "SWAPWELL.CFG", true},
      {"a name with a blank and a quote", "MY CFG's.CFG", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, elsewhere;
    std::filesystem::create_directory(dir.File("DATA"));
    std::string real = std::filesystem::canonical(dir.path).string();
    WriteBytes(dir.File(c.config),
               kFiveItems + (c.absolute ? real + "/DATA\\" : "DATA\\") + "\r\n");
    WriteBytes(dir.File("DATA/SWAPWELL.DAT"), "");
    WriteBytes(dir.File("DATA/SWAPWELL.BAK"), kOldMaster);

    ProgramRun purge = RunPurgeToday({c.config}, dir.path);
    EXPECT_EQ(purge.exitStatus, kExitFatalStop);
    std::string check = CommandIn(purge.errorOutput, "", " says what to do.");
    std::string config =
        c.config == "SWAPWELL.CFG" ? real + "/SWAPWELL.CFG" : "'" + real + "/MY CFG'\\''s.CFG'";
    EXPECT_EQ(check,
              (c.absolute ? "" : "cd " + real + " && ") + "swapwell-purge --check " + config);

    ProgramRun checked = Pasted(check, elsewhere.path);
    EXPECT_EQ(checked.exitStatus, kExitRecoverableBackup) << checked.output;
    std::string backup = c.absolute ? real + "/DATA\\SWAPWELL.BAK" : "DATA\\SWAPWELL.BAK";
    std::string recover = CommandIn(checked.errorOutput, "Run ", " to restore " + backup + ".");
    EXPECT_EQ(recover,
              (c.absolute ? "" : "cd " + real + " && ") + "swapwell-purge --recover " + config);

    ProgramRun recovered = Pasted(recover, elsewhere.path);
    EXPECT_EQ(recovered.exitStatus, kExitComplete) << recovered.output;
    EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), kOldMaster);
    EXPECT_FALSE(PathExists(dir.File("DATA/SWAPWELL.BAK")));
    EXPECT_EQ(std::filesystem::is_empty(elsewhere.path), true) << "a run wrote in the other folder";
  }
}

// Root without CAP_LEASE over another user's master gets no lease: the
// stop says so and advises the purge for a host whose application is
// stopped, which, pasted elsewhere by that runner, purges.
TEST(AdviceTest, TheApplicationStoppedPurgeAdvisedWorksFromAnotherFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the master another owner";
  const std::vector<std::string> kWithoutLease = {"setpriv", "--bounding-set=-lease"};
  TempDir dir, elsewhere;
  LayPurge(dir, kOldMaster);
  ASSERT_EQ(chown(dir.File("DATA/SWAPWELL.DAT").c_str(), 1234, 5678), 0);
  ProgramRun purge = RunPurge({"SWAPWELL.CFG"}, dir.path, TodaysClock(kWithoutLease));
  EXPECT_EQ(purge.exitStatus, kExitFatalStop);
  std::string command = AdvisedIn(dir.path, "--application-stopped");
  EXPECT_EQ(purge.errorOutput,
            "DATA\\SWAPWELL.DAT cannot be held alone on this host.\n"
            "This runner lacks the capability CAP_LEASE over another user's file.\n"
            "With the application stopped, purge with:\n" +
                command + "\nSee docs - FATAL!\n");
  ProgramRun pasted = Pasted(command, elsewhere.path, TodaysClock(kWithoutLease));
  EXPECT_EQ(pasted.exitStatus, kExitComplete) << pasted.output;
  EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")), MasterOf({{"22222", "12-22-26"}}));
}

}  // namespace
