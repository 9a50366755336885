/*
 * Builds the commands that run the program and takes apart the text a run wrote. The summary line
 * is cut off the output first and its varying end off that line next, which leaves text that tests
 * can compare exactly.
 */
#include "testing/purge_runs.h"

#include <cstdlib>
#include <sstream>
#include <utility>

std::vector<std::string> PurgeCommand() {
  const char* program = std::getenv("SWAPWELL_PURGE_PROGRAM");
  const char* launcher = std::getenv("SWAPWELL_PURGE_LAUNCHER");
  std::vector<std::string> command;
  if (launcher != nullptr && *launcher != '\0') command.push_back(launcher);
  // The program stays the last word, with or without a launcher, so a caller can take it with
  // back().
  command.push_back(program != nullptr && *program != '\0' ? program : SWAPWELL_PURGE_BINARY);
  return command;
}

namespace {

// The last line of `text`, taken off, when it is a last line for logs.
std::string TakeSummary(std::string* text) {
  // The search starts before the closing line end: in a text of 20 characters it starts at index
  // 18, and so finds the line end in front of the last line.
  size_t start = text->empty() ? std::string::npos : text->rfind('\n', text->size() - 2);
  start = start == std::string::npos ? 0 : start + 1;
  if (!text->ends_with("\n") || text->compare(start, 16, "swapwell-purge: ") != 0) return "";
  std::string line = text->substr(start, text->size() - start - 1);
  text->erase(start);
  return line;
}

}  // namespace

std::string TakeLastLineEnd(std::string* line) {
  size_t ended = line->rfind("; ended ");
  if (ended == std::string::npos) return "";
  // Searched backwards from the ending, so the nearest mark before it is the cut; without one only
  // the time comes off.
  size_t data = line->rfind("; data ", ended);
  size_t from = data == std::string::npos ? ended : data;
  std::string end = line->substr(from);
  line->erase(from);
  return end;
}

void TakeLastLine(ProgramRun* run) {
  run->lastLine = TakeSummary(&run->output);
  run->errorLastLine = TakeSummary(&run->errorOutput);
  run->lastLineEnd = TakeLastLineEnd(&run->lastLine);
  run->errorLastLineEnd = TakeLastLineEnd(&run->errorLastLine);
}

std::vector<std::string> FixedClock(const std::string& isoDate) {
  return {"faketime", "-f", isoDate + " 10:00:00"};
}

std::vector<std::string> TodaysClock(std::vector<std::string> prefix) {
  for (std::string& word : FixedClock("2026-12-22")) prefix.push_back(std::move(word));
  return prefix;
}

ProgramRun RunPurgeToday(const std::string& cwd) { return RunPurgeToday({"SWAPWELL.CFG"}, cwd); }

ProgramRun RunPurgeToday(const std::vector<std::string>& arguments, const std::string& cwd) {
  return RunPurge(arguments, cwd, TodaysClock());
}

std::string OutputRow(const std::string& output, int row) {
  std::istringstream lines(output);
  std::string line;
  for (int r = 1; std::getline(lines, line); ++r)
    if (r == row) return line;
  return "";
}

std::string RowsFrom(const std::string& output, int row) {
  size_t at = 0;
  // Each pass steps over one line end: for row 3 of the one-letter lines a, b and c, the position
  // goes 0, 2, 4.
  for (int r = 1; r < row && at != std::string::npos; ++r) {
    at = output.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? "" : output.substr(at);
}
