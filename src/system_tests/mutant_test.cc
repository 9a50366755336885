// The proof proves something only if it fails a program that breaks the
// promise: each mutant of the table is a small edit of the program's
// sources (a flush left out, a step moved or skipped), made in a scratch
// copy of the tree beside the build (never in the tree), built (the
// program alone, incrementally: one file and the link a mutant) and run
// against the quick proof tests that must catch it, pointed at it by
// SWAPWELL_PURGE_PROGRAM. Every mutant must fail at least one of them; the
// summary says which caught each. An edit whose text the sources no longer
// hold fails too, so that the table follows the code.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "testing/proof_summary.h"
#include "testing/purge_runs.h"
#include "testing/purge_runs_posix.h"
#include "testing/test_files.h"

namespace {

namespace fs = std::filesystem;

struct Edit {
  std::string file;  // under the source tree
  std::string from, to;
};

struct Mutant {
  std::string name;
  std::vector<Edit> edits;
  std::string tests;  // a filter of the tests that must catch it
};

const std::string kPurgeCuts = "PowerCutTest.APowerCutAtAnyOperationOfAPurgeLosesNoRecord";
const std::string kStopCuts = "PowerCutTest.APowerCutAtAnyOperationOfAStoppedPurgeLosesNoRecord";
const std::string kRecoveryCuts = "PowerCutTest.APowerCutAtAnyOperationOfARecoveryLosesNoRecord";

const Edit kNoNewMasterFlush = {"src/master/held_files.cc",
                                "  if (!SyncFile(output.file, &reason))",
                                "  if (false && !SyncFile(output.file, &reason))"};

const Mutant kMutants[] = {
    {"the new master's flush before it is named", {kNoNewMasterFlush}, kPurgeCuts},
    {"the merge's flush",
     {{"src/master/recovery.cc", "  if (!SyncFile(plan.backup, &reason))\n",
       "  if (false && !SyncFile(plan.backup, &reason))\n"}},
     kRecoveryCuts},
    {"the directory's flush after the backup's delete",
     {{"src/master/rotation.cc",
       "  // backup back and stop the next run.\n"
       "  if (!SyncDirectoryOf(held.directory, held.masterHostPath, &reason))",
       "  // backup back and stop the next run.\n"
       "  if (false && !SyncDirectoryOf(held.directory, held.masterHostPath, &reason))"}},
     kPurgeCuts},
    {"the note's flush",
     {{"src/master/rotation.cc",
       "  if (SetNote(held.oldMaster, kOwnBytesNote, OwnBytesNoteOf(noted), &reason))\n"
       "    SyncFile(held.oldMaster, &reason);",
       "  SetNote(held.oldMaster, kOwnBytesNote, OwnBytesNoteOf(noted), &reason);"}},
     kStopCuts},
    {"the exchange back skipped",
     {{"src/master/rotation.cc",
       "  if (OpenedElsewhere(held.oldMaster)) {\n    Take(run, Step::kExchangeBack);",
       "  if (false && OpenedElsewhere(held.oldMaster)) {\n    Take(run, Step::kExchangeBack);"}},
     "SharedHostTest.AnOpenJustBeforeTheExchangeIsLetThroughAndTheRunCompletes"},
    {"the backup's delete before the new master's flush",
     {kNoNewMasterFlush,
      {"src/master/rotation.cc", "    Take(run, Step::kDeleteBackup);\n  }",
       "    Take(run, Step::kDeleteBackup);\n    SyncFile(held.newMaster, &reason);\n  }"}},
     kPurgeCuts},
    {"a merge exchanged in not told by its note",
     {{"src/master/recovery.cc", "  if (merged.action != Action::kNothingToRecover) return merged;",
       "  if (false) return merged;"}},
     kRecoveryCuts},
};

// The tree's files copied to `to` where they differ, so that a build there
// rebuilds only what changed since (the build directories left out).
void Mirror(const fs::path& from, const fs::path& to) {
  for (const fs::directory_entry& top : fs::directory_iterator(from)) {
    std::string name = top.path().filename().string();
    if (name.starts_with("build") || name.starts_with(".")) continue;
    std::vector<fs::path> files;
    if (top.is_regular_file()) files.push_back(top.path());
    if (top.is_directory())
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top.path()))
        if (entry.is_regular_file()) files.push_back(entry.path());
    for (const fs::path& file : files) {
      fs::path copy = to / fs::relative(file, from);
      if (fs::exists(copy) && ReadBytes(copy.string()) == ReadBytes(file.string())) continue;
      fs::create_directories(copy.parent_path());
      fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    }
  }
}

// Makes the edit in the copy; false (and a failure) where its text is not
// there exactly once.
bool Apply(const fs::path& tree, const Edit& edit) {
  std::string path = (tree / edit.file).string();
  std::string text = ReadBytes(path);
  size_t at = text.find(edit.from);
  if (at == std::string::npos || text.find(edit.from, at + 1) != std::string::npos) {
    ADD_FAILURE() << edit.file << " does not hold, exactly once, the text the mutant edits:\n"
                  << edit.from;
    return false;
  }
  WriteBytes(path, text.replace(at, edit.from.size(), edit.to));
  return true;
}

// The names of the tests a run of the test binary reported failed, and skipped.
std::set<std::string> Reported(const std::string& output, const std::string& tag) {
  std::set<std::string> names;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(tag)) continue;
    std::string name = line.substr(tag.size());
    size_t time = name.find(" (");
    if (time != std::string::npos) names.insert(name.substr(0, time));
  }
  return names;
}

TEST(MutantTest, EachMutantFailsTheProofTestsThatMustCatchIt) {
  const fs::path scratch = SWAPWELL_MUTANTS_DIR;
  const fs::path tree = scratch / "src", build = scratch / "build";
  fs::create_directories(tree);
  Mirror(SWAPWELL_SOURCE_DIR, tree);
  if (!fs::exists(build / "CMakeCache.txt")) {
    // The compilers as strings of their own: adjacent literals in a table
    // read as a missing comma.
    const std::string c = SWAPWELL_C_COMPILER, cxx = SWAPWELL_CXX_COMPILER;
    ProgramRun configure = RunCommand(
        {SWAPWELL_CMAKE, "-S", tree.string(), "-B", build.string(), "-G", SWAPWELL_CMAKE_GENERATOR,
         "-DBUILD_TESTING=OFF", "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_C_COMPILER=" + c,
         "-DCMAKE_CXX_COMPILER=" + cxx},
        scratch.string());
    ASSERT_EQ(configure.exitStatus, 0) << configure.output << configure.errorOutput;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string summary =
      "mutants that must fail the proof, each a source edit built and run "
      "against the quick proof tests that must catch it:";
  for (const Mutant& mutant : kMutants) {
    SCOPED_TRACE(mutant.name);
    Mirror(SWAPWELL_SOURCE_DIR, tree);  // the last mutant's edits undone
    bool applied = true;
    for (const Edit& edit : mutant.edits) applied = Apply(tree, edit) && applied;
    if (!applied) continue;
    ProgramRun built =
        RunCommand({SWAPWELL_CMAKE, "--build", build.string(), "--target", "swapwell-purge"},
                   scratch.string());
    ASSERT_EQ(built.exitStatus, 0) << built.output << built.errorOutput;
    // A mutant that does not start would fail every test for nothing.
    ProgramRun started = RunCommand({(build / "swapwell-purge").string(), "--version"}, "/");
    ASSERT_EQ(started.exitStatus, 0) << started.output << started.errorOutput;
    ProgramRun tried =
        RunCommand({"env", "SWAPWELL_PURGE_PROGRAM=" + (build / "swapwell-purge").string(),
                    "SWAPWELL_PROOF_SUMMARY=" + (scratch / "summary").string(), self,
                    "--gtest_filter=" + mutant.tests},
                   scratch.string());
    std::set<std::string> caught = Reported(tried.output, "[  FAILED  ] "),
                          skipped = Reported(tried.output, "[  SKIPPED ] ");
    std::string by;
    for (const std::string& name : caught) by += (by.empty() ? "" : ", ") + name;
    if (caught.empty() && !skipped.empty()) {
      summary += " " + mutant.name + ": not tried, its tests skipped here;";
      continue;
    }
    EXPECT_FALSE(caught.empty()) << "the mutant passed " << mutant.tests << ":\n"
                                 << tried.output.substr(0, 4000);
    EXPECT_NE(tried.exitStatus, 0);
    summary += " " + mutant.name + ": " + (caught.empty() ? "NOT CAUGHT" : "caught by " + by) + ";";
  }
  Mirror(SWAPWELL_SOURCE_DIR, tree);
  summary.back() = '.';
  AddToProofSummary(summary);
}

}  // namespace
