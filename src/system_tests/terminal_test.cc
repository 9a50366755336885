// The program as an operator sees it: run in a real terminal emulator (a
// detached tmux session on a private socket, 80x25 unless a case says
// otherwise), the screen read back cell by cell with its colours, and the
// cursor position from tmux.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "screen/exit_status.h"
#include "screen/pictures.h"
#include "screen/screen_text.h"
#include "testing/expected_screen.h"
#include "testing/large_master.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"
#include "testing/tmux_terminal.h"

namespace {

constexpr int kDefault = 39;  // the terminal's own foreground colour

struct TerminalCell {
  std::string character = " ";  // UTF-8
  int colour = kDefault;        // SGR foreground code: 92 light green, ...
};

struct TerminalPicture {
  TerminalCell cells[25][80];
  int cursorRow = 0, cursorColumn = 0;  // from 1, where the program left it
  int exitStatus = -1;
  std::string errorOutput;  // the program's standard error, kept apart in a file
  std::string history;      // every line the pane has shown, scrolled off or cleared
                            // ones too, with SGR colour changes
  TerminalCell after;       // what a shell writes next: where and in which colour

  const TerminalCell& At(int row, int column) const { return cells[row - 1][column - 1]; }
  std::string Text(int row, int column, int length) const {
    std::string text;
    for (int c = column; c < column + length; ++c) text += At(row, c).character;
    return text;
  }
};

// Reads `capture-pane -p -e` output: text with SGR colour changes.
void ParseCapture(const std::string& capture, TerminalPicture* picture) {
  int row = 0, column = 0, colour = kDefault;
  for (size_t i = 0; i < capture.size();) {
    unsigned char byte = capture[i];
    if (byte == '\n') {
      ++row, column = 0, ++i;
    } else if (byte == 0x1b && i + 1 < capture.size() && capture[i + 1] == '[') {
      size_t end = capture.find_first_of("ABCDEFGHJKSTfmnsu", i + 2);
      std::string parameters = capture.substr(i + 2, end - i - 2);
      if (capture[end] == 'm') {
        size_t start = 0;
        do {
          int code = std::atoi(parameters.c_str() + start);
          if (code == 0 || code == 39 || (code >= 30 && code <= 37) || (code >= 90 && code <= 97))
            colour = code == 0 ? kDefault : code;
          start = parameters.find(';', start);
        } while (start++ != std::string::npos);
      }
      i = end + 1;
    } else {
      size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
      if (row < 25 && column < 80)
        picture->cells[row][column] = {capture.substr(i, length), colour};
      ++column, i += length;
    }
  }
}

struct Window {
  int columns = 80, rows = 25;
};

// The line a shell writes before the program: gone when the program clears
// the terminal, kept above plain rows.
const std::string kBeforeTheRun = "Before the run\n";

// Runs `arguments` (the program, or a launcher and the program) in `cwd`
// inside a fresh terminal, after the line kBeforeTheRun, its standard error
// going to a file (or, with `errorsShown`, to the terminal too), and returns
// the screen once it has ended.
TerminalPicture RunInTerminal(const std::vector<std::string>& arguments, const std::string& cwd,
                              Window window = {}, bool errorsShown = false) {
  TempDir files;
  std::string command;
  for (const std::string& word : arguments) command += ShellQuote(word) + " ";
  // After the program: its status, then a wait, then what a prompt would be.
  std::string script = "printf " + ShellQuote(kBeforeTheRun) + "; " + command +
                       (errorsShown ? "" : "2>" + ShellQuote(files.File("errors"))) +
                       "; echo $? >" + ShellQuote(files.File("status")) + "; while [ ! -e " +
                       ShellQuote(files.File("go")) +
                       " ]; do sleep 0.05; done; printf X; exec sleep 60";
  TmuxTerminal terminal(script, cwd, window.columns, window.rows);
  TerminalPicture picture;
  if (!terminal.started) return picture;
  for (int waited = 0; !PathExists(files.File("status")) && waited < 600; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  picture.exitStatus = std::atoi(ReadBytes(files.File("status")).c_str());
  if (!errorsShown) picture.errorOutput = ReadBytes(files.File("errors"));
  // The Windows build's program (run under wine) ends each line in a file
  // with CR LF.
  for (size_t at; (at = picture.errorOutput.find("\r\n")) != std::string::npos;)
    picture.errorOutput.erase(at, 1);

  ParseCapture(terminal.Tmux("capture-pane -p -e"), &picture);
  picture.history = terminal.Tmux("capture-pane -p -e -S -");
  std::sscanf(terminal.Tmux("display -p '#{cursor_y} #{cursor_x}'").c_str(), "%d %d",
              &picture.cursorRow, &picture.cursorColumn);
  ++picture.cursorRow, ++picture.cursorColumn;

  WriteBytes(files.File("go"), "");
  for (int waited = 0; waited < 100; ++waited) {
    TerminalPicture next;
    ParseCapture(terminal.Tmux("capture-pane -p -e"), &next);
    if (next.At(picture.cursorRow, picture.cursorColumn).character == "X") {
      picture.after = next.At(picture.cursorRow, picture.cursorColumn);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return picture;
}

void ExpectColour(const TerminalPicture& picture, int row, int column, int length, int colour) {
  for (int c = column; c < column + length; ++c)
    EXPECT_EQ(picture.At(row, c).colour, colour) << "row " << row << ", column " << c;
}

// The SGR foreground code a terminal shows each palette colour with.
int SgrOf(Colour colour) {
  switch (colour) {
    case Colour::kTerminal: return kDefault;
    case Colour::kLightGreen: return 92;
    case Colour::kLightCyan: return 96;
    case Colour::kLightRed: return 91;
    case Colour::kYellow: return 93;
    case Colour::kBrightWhite: return 97;
    default: return -1;  // a colour no picture uses
  }
}

// Rows 1 to `lastRow`, cell by cell, as `expected` holds them: in the
// terminal's colours, or all in the terminal's own colour when `inColour`
// is false.
void ExpectCells(const TerminalPicture& picture, const ConsoleScreen& expected, int lastRow,
                 bool inColour) {
  for (int row = 1; row <= lastRow; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const ScreenCell& cell = expected.Cell(row, column);
      std::string character;
      AppendUtf8(cell.character, &character);
      EXPECT_EQ(picture.At(row, column).character, character)
          << "row " << row << ", column " << column;
      if (cell.character != U' ') {
        EXPECT_EQ(picture.At(row, column).colour, inColour ? SgrOf(cell.colour) : kDefault)
            << "row " << row << ", column " << column;
      }
    }
  }
}

// Rows 1 to 11: the banner and the status line as the program's pictures
// draw them. The right border in column 79 of rows 2 and 3 stays visible.
void ExpectBannerAndStatusLine(const TerminalPicture& picture) {
  ExpectCells(picture, ScreenBeforeTheMessages(), 11, true);
}

// The program under test with `arguments`, under the tests' stopped clock.
std::vector<std::string> PurgeCommandToday(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = TodaysClock();
  for (const std::string& word : PurgeCommand()) command.push_back(word);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

TEST(TerminalTest, EachStopsMessageInItsRowsAndColoursThenTheTerminalsOwnColours) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string config;
    int exitStatus;
    std::vector<std::string> lines;  // from row 12, column 1
    int colour;
    bool errorsShown = false;  // standard error on the terminal, not in a file
  } cases[] = {
      {"no name",
       {},
       "",
       kExitFatalStop,
       {"Run-time parameter '.cfg' name missing.  See docs."},
       93},
      {"absent configuration",
       {"NOPE.CFG"},
       "",
       kExitFatalStop,
       {"Can't find NOPE.CFG on disk - FATAL!"},
       93},
      {"no trailing backslash",
       {"SWAPWELL.CFG"},
       kFiveItems + "C:\\DATA\r\n",
       kExitFatalStop,
       {"Path to SWAPWELL.DAT must end in a `\\' in SWAPWELL.CFG", "See docs - FATAL!"},
       93},
      {"standard error on the terminal",
       {"SWAPWELL.CFG"},
       kFiveItems + "C:\\DATA\r\n",
       kExitFatalStop,
       {"Path to SWAPWELL.DAT must end in a `\\' in SWAPWELL.CFG", "See docs - FATAL!"},
       93,
       true},
      {"five items",
       {"SWAPWELL.CFG"},
       kFiveItems,
       kExitFailure,
       {"Error reading item 6 of SWAPWELL.CFG: end of file",
        "SWAPWELL.CFG holds 5 items; the sixth names the data directory."},
       91},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.config.empty()) WriteBytes(dir.File("SWAPWELL.CFG"), c.config);

    TerminalPicture picture =
        RunInTerminal(PurgeCommandToday(c.arguments), dir.path, {}, c.errorsShown);
    EXPECT_EQ(picture.exitStatus, c.exitStatus);
    ExpectBannerAndStatusLine(picture);
    int row = 12;
    std::string lines;
    for (const std::string& line : c.lines) {
      EXPECT_EQ(picture.Text(row, 1, static_cast<int>(line.size()) + 1), line + " ");
      ExpectColour(picture, row, 1, static_cast<int>(line.size()), c.colour);
      lines += line + "\n";
      ++row;
    }
    // Standard error apart in a file (2>err.txt) gets the stop's lines;
    // on the terminal it adds nothing: the terminal shows a stop once.
    EXPECT_EQ(picture.errorOutput, c.errorsShown ? "" : lines);
    EXPECT_EQ(picture.cursorRow, row);
    EXPECT_EQ(picture.cursorColumn, 1);
    EXPECT_EQ(picture.after.character, "X") << "nothing written after the run";
    // Under wine (the Windows build's run of this test) the console puts the
    // terminal's colours back itself when a program ends, so there this holds
    // whatever the program does; a Windows console keeps the last colour set.
    EXPECT_EQ(picture.after.colour, kDefault);
  }
}

TEST(TerminalTest, ACompleteRunShowsItsTotalsAndLeavesTheCursorAtRow16) {
  std::vector<Row> rows(8, Row{"12345", "01-01-60"});
  for (size_t i = 0; i < rows.size(); i += 4) rows[i].date = "12-21-26";
  TempDir dir;
  LayPurge(dir, MasterOf(rows));

  TerminalPicture picture = RunInTerminal(PurgeCommandToday({"SWAPWELL.CFG"}), dir.path);
  EXPECT_EQ(picture.exitStatus, kExitComplete);
  ExpectBannerAndStatusLine(picture);
  for (int row : {12, 13, 14}) {
    std::string plain = OutputRow(TotalsRows(8, 2), row - 11);
    EXPECT_EQ(picture.Text(row, 1, 56), plain + std::string(56 - plain.size(), ' '));
    ExpectColour(picture, row, 25, 25, 93);
    ExpectColour(picture, row, 50, 2, 97);  // the number's leading blank and its digit
  }
  EXPECT_EQ(picture.Text(15, 1, 80), std::string(80, ' '));
  EXPECT_EQ(picture.cursorRow, 16);
  EXPECT_EQ(picture.cursorColumn, 1);
  EXPECT_EQ(picture.after.character, "X");
  EXPECT_EQ(picture.after.colour, kDefault);
  EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")).size(), 6 * kRecordLength);
}

// A long pass on the screen: the totals panel counts up while it runs, and
// ends at the pass's totals. So that it does on a machine of any speed, the
// run is paused (SIGSTOP) once its pass has begun and let go until it has
// drawn new totals, each pause longer than the time between redraws.
TEST(TerminalTest, TheTotalsCountUpDuringALongPass) {
  if (std::getenv("SWAPWELL_PURGE_LAUNCHER") != nullptr)
    GTEST_SKIP() << "pauses the program itself, not a launcher";
  constexpr int64_t kRecords = 1'000'000;  // 284 MB
  TempDir dir, files;
  std::filesystem::create_directory(dir.File("DATA"));
  WriteConfig(dir.path, "DATA\\");
  WriteLargeMasters(kRecords, dir.File("DATA/SWAPWELL.DAT"), files.File("new-master"));
  // On the real clock: a stopped one would stop the redraws too.
  std::string script = ShellQuote(PurgeCommand().front()) +
                       " SWAPWELL.CFG 2>/dev/null & echo $! >" + ShellQuote(files.File("pid")) +
                       "; wait $!; echo $? >" + ShellQuote(files.File("status")) +
                       "; exec sleep 60";
  TmuxTerminal terminal(script, dir.path);
  ASSERT_TRUE(terminal.started);
  auto processed = [&] {
    TerminalPicture picture;
    ParseCapture(terminal.Tmux("capture-pane -p -e"), &picture);
    return std::atoll(picture.Text(12, 50, 20).c_str());
  };
  using std::chrono::milliseconds;
  for (int waited = 0; ReadBytes(files.File("pid")).empty() && waited < 60000; ++waited)
    std::this_thread::sleep_for(milliseconds(1));
  pid_t run = std::atoi(ReadBytes(files.File("pid")).c_str());
  ASSERT_GT(run, 0);
  // The pass has begun once the new master, which has no name yet, has its
  // first records: a file the run holds open that no name holds.
  auto passBegun = [&] {
    std::error_code error;
    std::string fds = "/proc/" + std::to_string(run) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
      std::string target = std::filesystem::read_symlink(fd.path(), error).string();
      if (!error && target.find("(deleted)") != std::string::npos &&
          std::filesystem::file_size(fd.path(), error) > 0 && !error)
        return true;
    }
    return false;
  };
  for (int waited = 0; !passBegun() && waited < 60000; ++waited)
    std::this_thread::sleep_for(milliseconds(1));
  kill(run, SIGSTOP);
  // After each pause the run goes on until the terminal shows new totals (a
  // busy machine may take a while to let it run at all), then pauses again.
  std::vector<long long> seen;
  long long shown = 0;
  for (int pause = 0; pause < 3 && !PathExists(files.File("status")); ++pause) {
    std::this_thread::sleep_for(milliseconds(600));
    kill(run, SIGCONT);
    for (int polls = 0; polls < 2000 && processed() <= shown && !PathExists(files.File("status"));
         ++polls) {
    }
    kill(run, SIGSTOP);
    std::this_thread::sleep_for(milliseconds(100));  // for tmux to show what it was sent
    shown = processed();
    seen.push_back(shown);
  }
  kill(run, SIGCONT);
  for (int waited = 0; !PathExists(files.File("status")) && waited < 600; ++waited)
    std::this_thread::sleep_for(milliseconds(100));
  long long final = processed();

  std::string counts;
  for (long long count : seen) counts += " " + std::to_string(count);
  SCOPED_TRACE("the totals shown in the pauses:" + counts);
  EXPECT_EQ(ReadBytes(files.File("status")), "0\n");
  EXPECT_EQ(final, kRecords);
  ASSERT_EQ(seen.size(), 3u) << "the pass ended before its pauses";
  EXPECT_GT(seen[0], 0);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << "pause " << i;
  EXPECT_LT(seen.back(), kRecords);
}

// Each line without its trailing blanks, and no empty lines at the end.
std::string Trimmed(const std::string& lines) {
  std::istringstream in(lines);
  std::string trimmed;
  for (std::string line; std::getline(in, line);)
    trimmed += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  while (trimmed.ends_with("\n\n")) trimmed.pop_back();
  return trimmed;
}

// A stop on a terminal that cannot show the screen: the rows a log gets and
// its last line, below what the shell wrote (nothing is cleared), without a
// single control sequence; standard error, a file, gets the stop's lines.
void ExpectPlainRows(const TerminalPicture& picture, int columns) {
  EXPECT_EQ(picture.exitStatus, kExitFatalStop);
  EXPECT_EQ(picture.history.find('\x1b'), std::string::npos) << picture.history;
  // The last line ends in the time the run ended, with the host's offset
  // from UTC (no data directory was named).
  std::smatch ended;
  EXPECT_TRUE(std::regex_search(picture.errorOutput, ended,
                                std::regex("; ended 2026-12-22T10:00:00[+-][0-9]{2}:[0-9]{2}\n$")))
      << picture.errorOutput;
  const std::string stop =
      "Can't find NOPE.CFG on disk - FATAL!\n"
      "swapwell-purge: purge of NOPE.CFG stopped (exit status 1): "
      "Can't find NOPE.CFG on disk - FATAL!" +
      (ended.empty() ? std::string("\n") : ended.str());
  const std::string rows = ScreenBeforeTheMessages().PlainRows() + stop;
  EXPECT_EQ(Trimmed(picture.history), Trimmed(RowsOfLines(kBeforeTheRun + rows, columns)));
  EXPECT_EQ(picture.errorOutput, stop);
}

TEST(TerminalTest, AWindowSmallerThan80x25GetsPlainRows) {
  for (Window window : {Window{60, 20}, Window{80, 24}}) {
    SCOPED_TRACE(std::to_string(window.columns) + "x" + std::to_string(window.rows));
    TempDir dir;
    ExpectPlainRows(RunInTerminal(PurgeCommandToday({"NOPE.CFG"}), dir.path, window),
                    window.columns);
  }
}

// The Windows console takes no TERM: this one is the POSIX build's alone.
TEST(TerminalTest, TermUnsetOrDumbGetsPlainRows) {
  for (std::vector<std::string> term : {std::vector<std::string>{"TERM=dumb"}, {"-u", "TERM"}}) {
    SCOPED_TRACE(term.back());
    std::vector<std::string> command = {"env"};
    command.insert(command.end(), term.begin(), term.end());
    for (const std::string& word : PurgeCommandToday({"NOPE.CFG"})) command.push_back(word);
    TempDir dir;
    ExpectPlainRows(RunInTerminal(command, dir.path), 80);
  }
}

// NO_COLOR, when not empty: every cell where it belongs, none in a colour,
// not a single colour change in the pane.
TEST(TerminalTest, NoColorKeepsThePositionsAndSendsNoColour) {
  const std::vector<Row> rows = {
      {"12345", "01-01-60"}, {"11111", "12-21-26"}, {"23456", "12-22-26"}};
  ConsoleScreen expected = ScreenBeforeTheMessages();
  ShowTotals(expected, PurgeTotals{3, 1, 2});
  for (std::string setting : {"NO_COLOR=1", "NO_COLOR="}) {
    SCOPED_TRACE(setting);
    bool inColour = setting == "NO_COLOR=";
    TempDir dir;
    LayPurge(dir, MasterOf(rows));
    std::vector<std::string> command = {"env", setting};
    for (const std::string& word : PurgeCommandToday({"SWAPWELL.CFG"})) command.push_back(word);

    TerminalPicture picture = RunInTerminal(command, dir.path);
    EXPECT_EQ(picture.exitStatus, kExitComplete);
    ExpectCells(picture, expected, 25, inColour);
    if (!inColour) {
      EXPECT_EQ(picture.history.find('\x1b'), std::string::npos) << picture.history;
    }
    EXPECT_EQ(picture.cursorRow, 16);
    EXPECT_EQ(picture.cursorColumn, 1);
    EXPECT_EQ(picture.after.colour, kDefault);
  }
}

}  // namespace
