#pragma once

// Helpers shared by the tests: a temporary directory per test, masters built
// from readable rows, and runs of the program as shipped.

#include <filesystem>
#include <string>
#include <vector>

#include "master/master_record.h"

// A fresh directory, removed with everything in it when the test ends.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);

// One record from its readable parts; every other byte is filled with text
// that names the record, so that each record's bytes are distinct.
struct Row {
  std::string code;
  std::string date;  // the eight characters MM?DD?YY
  std::string text = "";
};
MasterRecord RecordOf(const Row& row);
std::string RecordBytes(const MasterRecord& record);
std::string MasterOf(const std::vector<Row>& rows);

// A configuration whose first five items are filler and whose sixth is
// `dataDirectory`, written to dir/SWAPWELL.CFG; returns its path.
std::string WriteConfig(const std::string& dir, const std::string& dataDirectory);

// The command that starts the program under test: the build's own binary;
// or, when the environment names them, SWAPWELL_PURGE_PROGRAM after the
// launcher SWAPWELL_PURGE_LAUNCHER (so that the POSIX build's terminal test
// can drive the Windows build's .exe under wine).
std::vector<std::string> PurgeCommand();

// The program as built, run with `arguments` in directory `cwd`, its
// standard output a pipe (so it writes plain rows). `prefix` is a command
// that runs it, such as FixedClock's. On Windows the arguments are joined
// by single blanks into the command line after the program's quoted name,
// and the only prefix is FixedClock's (see test_util_win32.cc).
struct ProgramRun {
  int exitStatus = -1;  // POSIX: 128 + n when ended by signal n
  std::string output;
};
ProgramRun RunPurge(const std::vector<std::string>& arguments, const std::string& cwd,
                    const std::vector<std::string>& prefix = {});

// `faketime` arguments that stop the clock at 10:00:00 on a date, "YYYY-MM-DD".
// (The Windows RunPurge stops it with libfaketime's clock file instead.)
std::vector<std::string> FixedClock(const std::string& isoDate);

// The plain output's row `row` (from 1), or "" past the last.
std::string OutputRow(const std::string& output, int row);

// The plain output from row `row` (from 1) to the end, line ends included.
std::string RowsFrom(const std::string& output, int row);

// Appends one line to the summary of what the proof tests covered, which
// scripts/test prints after the tests.
void AddToProofSummary(const std::string& line);
