// The program as an operator sees it: run in a real terminal emulator (a
// detached 80x25 tmux session on a private socket), the screen read back
// cell by cell with its colours, and the cursor position from tmux.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "screen/exit_status.h"
#include "screen/screen_text.h"
#include "testing/expected_screen.h"
#include "testing/purge_fixture.h"
#include "testing/purge_runs.h"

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
  TerminalCell after;  // what a shell writes next: where and in which colour

  const TerminalCell& At(int row, int column) const { return cells[row - 1][column - 1]; }
  std::string Text(int row, int column, int length) const {
    std::string text;
    for (int c = column; c < column + length; ++c) text += At(row, c).character;
    return text;
  }
};

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Capture(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  pclose(pipe);
  return output;
}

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
      if (row < 25 && column < 80) picture->cells[row][column] = {capture.substr(i, length), colour};
      ++column, i += length;
    }
  }
}

// Runs `arguments` (the program, or a launcher and the program) in `cwd`
// inside a fresh 80x25 terminal, its standard error going to a file, and
// returns the screen once it has ended.
TerminalPicture RunInTerminal(const std::vector<std::string>& arguments, const std::string& cwd) {
  TempDir tmux;
  WriteBytes(tmux.File("tmux.conf"), "set -g status off\n");
  std::string command;
  for (const std::string& word : arguments) command += ShellQuote(word) + " ";
  // After the program: its status, then a wait, then what a prompt would be.
  std::string script = command + "2>" + ShellQuote(tmux.File("errors")) +
                       "; echo $? >" + ShellQuote(tmux.File("status")) +
                       "; while [ ! -e " + ShellQuote(tmux.File("go")) +
                       " ]; do sleep 0.05; done; printf X; exec sleep 60";
  std::string tmuxCommand = "tmux -S " + ShellQuote(tmux.File("socket")) + " -f " +
                            ShellQuote(tmux.File("tmux.conf"));
  std::string start = "env LANG=C.UTF-8 " + tmuxCommand + " new-session -d -x 80 -y 25 -c " +
                      ShellQuote(cwd) + " " + ShellQuote("sh -c " + ShellQuote(script));
  TerminalPicture picture;
  if (system(start.c_str()) != 0) {
    ADD_FAILURE() << "tmux would not start: " << start;
    return picture;
  }
  for (int waited = 0; !PathExists(tmux.File("status")) && waited < 600; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  picture.exitStatus = std::atoi(ReadBytes(tmux.File("status")).c_str());
  picture.errorOutput = ReadBytes(tmux.File("errors"));

  ParseCapture(Capture(tmuxCommand + " capture-pane -p -e"), &picture);
  std::sscanf(Capture(tmuxCommand + " display -p '#{cursor_y} #{cursor_x}'").c_str(), "%d %d",
              &picture.cursorRow, &picture.cursorColumn);
  ++picture.cursorRow, ++picture.cursorColumn;

  WriteBytes(tmux.File("go"), "");
  for (int waited = 0; waited < 100; ++waited) {
    TerminalPicture next;
    ParseCapture(Capture(tmuxCommand + " capture-pane -p -e"), &next);
    if (next.At(picture.cursorRow, picture.cursorColumn).character == "X") {
      picture.after = next.At(picture.cursorRow, picture.cursorColumn);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  system((tmuxCommand + " kill-server").c_str());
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

// Rows 1 to 11, cell by cell: the banner and the status line as the
// program's pictures draw them, in the terminal's colours. The right
// border in column 79 of rows 2 and 3 stays visible.
void ExpectBannerAndStatusLine(const TerminalPicture& picture) {
  ConsoleScreen expected = ScreenBeforeTheMessages();
  for (int row = 1; row <= 11; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const ScreenCell& cell = expected.Cell(row, column);
      std::string character;
      AppendUtf8(cell.character, &character);
      EXPECT_EQ(picture.At(row, column).character, character)
          << "row " << row << ", column " << column;
      if (cell.character != U' ') {
        EXPECT_EQ(picture.At(row, column).colour, SgrOf(cell.colour))
            << "row " << row << ", column " << column;
      }
    }
  }
}

// The program under test with `arguments`, under the tests' stopped clock.
std::vector<std::string> PurgeCommandToday(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = FixedClock("2026-12-22");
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
  } cases[] = {
      {"no name", {}, "", kExitFatalStop,
       {"Run-time parameter '.cfg' name missing.  See docs."}, 93},
      {"absent configuration", {"NOPE.CFG"}, "", kExitFatalStop,
       {"Can't find NOPE.CFG on disk - FATAL!"}, 93},
      {"no trailing backslash", {"SWAPWELL.CFG"}, kFiveItems + "C:\\DATA\r\n", kExitFatalStop,
       {"Path to SWAPWELL.DAT must end in a `\\' in SWAPWELL.CFG", "See docs - FATAL!"}, 93},
      {"five items", {"SWAPWELL.CFG"}, kFiveItems, kExitFailure,
       {"Error reading item 6 of SWAPWELL.CFG: end of file"}, 91},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.config.empty()) WriteBytes(dir.File("SWAPWELL.CFG"), c.config);

    TerminalPicture picture = RunInTerminal(PurgeCommandToday(c.arguments), dir.path);
    EXPECT_EQ(picture.exitStatus, c.exitStatus);
    ExpectBannerAndStatusLine(picture);
    int row = 12;
    for (const std::string& line : c.lines) {
      EXPECT_EQ(picture.Text(row, 1, static_cast<int>(line.size()) + 1), line + " ");
      ExpectColour(picture, row, 1, static_cast<int>(line.size()), c.colour);
      ++row;
    }
    EXPECT_EQ(picture.errorOutput, "") << "a terminal shows a stop once";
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
  std::vector<Row> rows(40000, Row{"12345", "01-01-60"});
  for (size_t i = 0; i < rows.size(); i += 4) rows[i].date = "12-21-26";
  TempDir dir;
  LayPurge(dir, MasterOf(rows));

  TerminalPicture picture = RunInTerminal(PurgeCommandToday({"SWAPWELL.CFG"}), dir.path);
  EXPECT_EQ(picture.exitStatus, kExitComplete);
  ExpectBannerAndStatusLine(picture);
  EXPECT_EQ(picture.Text(12, 1, 56), std::string(24, ' ') + "Total records processed:  40000 ");
  EXPECT_EQ(picture.Text(13, 1, 56), std::string(24, ' ') + "Total records deleted:    10000 ");
  EXPECT_EQ(picture.Text(14, 1, 56), std::string(24, ' ') + "Total records retained:   30000 ");
  for (int row : {12, 13, 14}) {
    ExpectColour(picture, row, 25, 25, 93);
    ExpectColour(picture, row, 50, 6, 97);
  }
  EXPECT_EQ(picture.Text(15, 1, 80), std::string(80, ' '));
  EXPECT_EQ(picture.cursorRow, 16);
  EXPECT_EQ(picture.cursorColumn, 1);
  EXPECT_EQ(picture.after.character, "X");
  EXPECT_EQ(picture.after.colour, kDefault);
  EXPECT_EQ(ReadBytes(dir.File("DATA/SWAPWELL.DAT")).size(), 30000 * kRecordLength);
}

}  // namespace
