#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal.h"
#include "screen/colour.h"

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

// How the journal ranks a line (syslog priorities).
enum class LinePriority { kError = 3, kNotice = 5, kInfo = 6 };

struct ScreenCell {
  char32_t character = U' ';
  Colour colour = Colour::kTerminal;
  bool operator==(const ScreenCell&) const = default;
};

// The 80x25 colour text screen the run draws on. Every operation lands in
// `cells` first, so the screen can be read back cell by cell. On a terminal
// that shows it, Flush shows what changed since the last Flush (cursor
// positions, colours, characters as UTF-8), and without colour
// (kScreenWithoutColour) it neither sets a colour nor puts one back.
// Elsewhere (a log, a pipe, a terminal that cannot show it) the screen goes
// out as plain rows and no control sequence at all: Flush writes the rows
// finished so far, Close the rest, so that a run killed half-way still
// leaves the first ones in the log. On the journal's stream (host/terminal.h)
// each plain row begins with its syslog priority: <3> for a stop's rows
// (BeginStop), <6> for the others; a row with nothing but blanks and frame
// characters (the banner's box lines) is left out there, since a journal
// entry has no layout to keep. A log file gets every row.
//
// Rows and columns count from 1. Text wraps at column 80 and the screen
// scrolls up when a line end leaves row 25, as the PC's screen does. The
// foreground colour set stays in effect until the next SetColour.
class ConsoleScreen {
 public:
  explicit ConsoleScreen(OutputKind output);

  void Clear();  // blank screen, cursor at row 1, column 1
  void SetColour(Colour colour);
  void Locate(int row, int column);
  void Write(std::string_view text);      // cursor stays right behind the text
  void WriteLine(std::string_view text);  // then column 1 of the next row

  // Show the changes now: on a terminal the cells, in plain output the rows
  // above the cursor's that hold any character and are not yet written.
  void Flush();
  // End of the run: last changes and the terminal's own attributes back, or
  // the plain rows not yet written and then `lastLine`, the line for logs
  // and monitors, at `priority` (no line when empty).
  void Close(std::string_view lastLine = {}, LinePriority priority = LinePriority::kInfo);

  // The rows written from now on belong to a stop.
  void BeginStop() { writingStop = true; }
  bool Drawn() const;  // shown on a terminal, not as plain rows

  // The finished screen as text: the rows that scrolled off its top, then
  // its rows up to the last one holding any character, each without its
  // trailing blanks.
  std::string PlainRows() const;

  const ScreenCell& Cell(int row, int column) const { return cells[row - 1][column - 1]; }
  // The cursor, and the colour the next character is written in.
  int Row() const { return row; }
  int Column() const { return column; }
  Colour CurrentColour() const { return colour; }

 private:
  struct PlainRow {
    std::string text;  // a line end included
    bool stop = false;
    bool bare = false;  // nothing but blanks and frame characters
  };
  void LineFeed();
  static std::string RowText(const std::array<ScreenCell, kScreenColumns>& cellsOfRow);
  static PlainRow PlainRowOf(const std::array<ScreenCell, kScreenColumns>& cellsOfRow, bool stop);
  std::vector<PlainRow> PlainRowsUpTo(int lastRow) const;
  void WritePlainRows(int lastRow);

  OutputKind output;
  std::array<std::array<ScreenCell, kScreenColumns>, kScreenRows> cells;
  int row = 1;
  int column = 1;  // 81: the row is full and the next character wraps
  Colour colour = Colour::kLightGrey;
  std::array<std::array<ScreenCell, kScreenColumns>, kScreenRows> shown;
  std::array<bool, kScreenRows> stopRows{};  // the rows a stop wrote into
  std::vector<PlainRow> scrolledOff;         // plain output only
  size_t plainRowsWritten = 0;
  bool writingStop = false;
  bool clearPending = false;
  bool closed = false;
};
