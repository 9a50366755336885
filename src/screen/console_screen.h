#pragma once

#include <array>
#include <string>
#include <string_view>

#include "host/terminal.h"
#include "screen/colour.h"

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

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
// Elsewhere (a log, a pipe, a terminal that cannot show it) Close writes the
// finished screen as plain rows and no control sequence at all.
//
// Rows and columns count from 1. Text wraps at column 80 and the screen
// scrolls up when a line end leaves row 25, as the PC's screen does. The
// foreground colour set stays in effect until the next SetColour.
struct ConsoleScreen {
  explicit ConsoleScreen(OutputKind output);

  void Clear();  // blank screen, cursor at row 1, column 1
  void SetColour(Colour colour);
  void Locate(int row, int column);
  void Write(std::string_view text);      // cursor stays right behind the text
  void WriteLine(std::string_view text);  // then column 1 of the next row

  void Flush();  // terminal only: show the changes now
  void Close();  // end of the run: last changes and the terminal's own
                 // attributes back, or the plain rows

  // The finished screen as text: the rows that scrolled off its top, then
  // its rows up to the last one holding any character, each without its
  // trailing blanks.
  std::string PlainRows() const;

  const ScreenCell& Cell(int row, int column) const { return cells[row - 1][column - 1]; }

  OutputKind output;
  std::array<std::array<ScreenCell, kScreenColumns>, kScreenRows> cells;
  int row = 1;
  int column = 1;  // 81: the row is full and the next character wraps
  Colour colour = Colour::kLightGrey;

 private:
  void LineFeed();
  bool Drawn() const;  // Flush draws on the terminal
  static std::string RowText(const std::array<ScreenCell, kScreenColumns>& cellsOfRow);

  std::array<std::array<ScreenCell, kScreenColumns>, kScreenRows> shown;
  std::string scrolledOff;  // plain output only
  bool clearPending = false;
  bool closed = false;
};
