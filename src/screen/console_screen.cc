/*
 * Keeps the screen as a grid of cells that writing fills, and sends it out when flushed or closed.
 * On a terminal, Flush compares the grid with `shown`, the cells last sent, and writes those that
 * differ. Otherwise the rows go out as lines of text, and a count of the rows written keeps one
 * from going out twice.
 */
#include "screen/console_screen.h"

#include <algorithm>
#include <optional>

#include "host/terminal.h"
#include "screen/screen_text.h"

// Flush casts a Colour straight to the number TerminalSetColour takes, so both sides must agree on
// the terminal's own colour.
static_assert(static_cast<int>(Colour::kTerminal) == kTerminalColour);

ConsoleScreen::ConsoleScreen(OutputKind output) : output(output) {}

bool ConsoleScreen::Drawn() const {
  return output == OutputKind::kScreen || output == OutputKind::kScreenWithoutColour;
}

void ConsoleScreen::Clear() {
  for (auto& line : cells) line.fill(ScreenCell{});
  stopRows.fill(false);
  row = 1;
  column = 1;
  clearPending = true;
}

void ConsoleScreen::SetColour(Colour newColour) { colour = newColour; }

void ConsoleScreen::Locate(int newRow, int newColumn) {
  row = std::clamp(newRow, 1, kScreenRows);
  column = std::clamp(newColumn, 1, kScreenColumns);
}

void ConsoleScreen::Write(std::string_view text) {
  for (char32_t character : ToScreenCharacters(text)) {
    // The wrap waits for the next character: ten characters from column 75 fill 75-80 and leave
    // the column at 81, then the seventh starts the next row.
    if (column > kScreenColumns) {
      column = 1;
      LineFeed();
    }
    cells[row - 1][column - 1] = ScreenCell{character, colour};
    stopRows[row - 1] = stopRows[row - 1] || writingStop;
    ++column;
  }
}

void ConsoleScreen::WriteLine(std::string_view text) {
  Write(text);
  // During a stop this also marks a row given empty text. It must come before LineFeed, which
  // moves `row` or shifts the flags.
  stopRows[row - 1] = stopRows[row - 1] || writingStop;
  column = 1;
  LineFeed();
}

void ConsoleScreen::LineFeed() {
  if (row < kScreenRows) {
    ++row;
    return;
  }
  // A terminal keeps the rows that leave its top; for the plain output they
  // are kept here.
  if (!Drawn()) scrolledOff.push_back({RowText(cells.front()), stopRows.front()});
  std::move(cells.begin() + 1, cells.end(), cells.begin());
  cells.back().fill(ScreenCell{});
  std::move(stopRows.begin() + 1, stopRows.end(), stopRows.begin());
  stopRows.back() = false;
}

void ConsoleScreen::Flush() {
  if (!Drawn()) {
    // The cursor's own row may still change, so it waits until the cursor is below it or the run
    // closes.
    WritePlainRows(row - 1);
    return;
  }
  if (clearPending) {
    TerminalClear();
    // The terminal is blank now, so `shown` must be too, or cells equal to their old content would
    // not be drawn again.
    for (auto& line : shown) line.fill(ScreenCell{});
    clearPending = false;
  }
  std::optional<Colour> shownColour;  // not known: the first changed cell sets it
  int atRow = 0, atColumn = 0;
  std::string utf8;
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c) {
      const ScreenCell& cell = cells[r - 1][c - 1];
      if (cell == shown[r - 1][c - 1]) continue;
      if (r != atRow || c != atColumn) TerminalLocate(r, c);
      if (output == OutputKind::kScreen && cell.colour != shownColour) {
        shownColour = cell.colour;
        TerminalSetColour(static_cast<int>(cell.colour));
      }
      utf8.clear();
      AppendUtf8(cell.character, &utf8);
      TerminalWrite(utf8);
      shown[r - 1][c - 1] = cell;
      atRow = r;
      atColumn = c + 1;  // past column 80 the terminal waits to wrap: locate again
    }
  }
  TerminalLocate(row, std::min(column, kScreenColumns));
  TerminalFlush();
}

void ConsoleScreen::Close(std::string_view lastLine, LinePriority priority) {
  if (closed) return;
  closed = true;
  if (Drawn()) {
    Flush();
    if (output == OutputKind::kScreen) TerminalRestore();
    return;
  }
  WritePlainRows(kScreenRows);
  if (lastLine.empty()) return;
  std::string line;
  if (IsJournalStream(StandardStream::kOutput))
    line.append("<").append(std::to_string(static_cast<int>(priority))).append(">");
  WritePlainOutput(line.append(lastLine) + "\n");
}

void ConsoleScreen::WritePlainRows(int lastRow) {
  std::vector<PlainRow> rows = PlainRowsUpTo(lastRow);
  bool journal = IsJournalStream(StandardStream::kOutput);
  std::string text;
  // The index counts scrolled-off rows first, so a row keeps its index when it scrolls off the
  // top: with three rows written, the next call starts at index 3.
  for (size_t i = plainRowsWritten; i < rows.size(); ++i) {
    if (journal) text += rows[i].stop ? "<3>" : "<6>";
    text += rows[i].text;
  }
  // A later call may cover fewer rows, when the cursor has moved up; the count must not fall, or
  // rows would be repeated.
  plainRowsWritten = std::max(plainRowsWritten, rows.size());
  if (!text.empty()) WritePlainOutput(text);
}

std::string ConsoleScreen::RowText(const std::array<ScreenCell, kScreenColumns>& cellsOfRow) {
  std::string text;
  int end = kScreenColumns;
  while (end > 0 && cellsOfRow[end - 1].character == U' ') --end;
  for (int c = 0; c < end; ++c) AppendUtf8(cellsOfRow[c].character, &text);
  return text + '\n';
}

std::vector<ConsoleScreen::PlainRow> ConsoleScreen::PlainRowsUpTo(int lastRow) const {
  // Blank rows above the last one with text stay as empty lines; those below it are dropped.
  int lastHeld = 0;
  for (int r = 1; r <= lastRow; ++r) {
    for (const ScreenCell& cell : cells[r - 1])
      if (cell.character != U' ') lastHeld = r;
  }
  std::vector<PlainRow> rows = scrolledOff;
  for (int r = 1; r <= lastHeld; ++r) rows.push_back({RowText(cells[r - 1]), stopRows[r - 1]});
  return rows;
}

std::string ConsoleScreen::PlainRows() const {
  std::string text;
  for (const PlainRow& plainRow : PlainRowsUpTo(kScreenRows)) text += plainRow.text;
  return text;
}
