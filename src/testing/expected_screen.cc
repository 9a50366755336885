/*
 * Builds the expected side of a screen comparison: a screen drawn up to the first message, and
 * plain text for the totals and for wrapped lines.
 */
#include "testing/expected_screen.h"

#include <algorithm>
#include <sstream>

#include "screen/pictures.h"
#include "screen/screen_text.h"

ConsoleScreen ScreenBeforeTheMessages() {
  ConsoleScreen screen(OutputKind::kNoTerminal);
  ShowBanner(screen, "12-22-2026", "10:00:00");
  ShowStatusLine(screen);
  return screen;
}

const char kTotalsStart[] = "                        Total records processed:";

std::string TotalsRows(uint64_t processed, uint64_t deleted) {
  // `deleted` must not exceed `processed`: the retained count is an unsigned difference and would
  // wrap around.
  return std::string(kTotalsStart) + "  " + std::to_string(processed) +
         "\n                        Total records deleted:    " + std::to_string(deleted) +
         "\n                        Total records retained:   " +
         std::to_string(processed - deleted) + "\n";
}

std::string RowsOfLines(const std::string& lines, int columns) {
  std::istringstream in(lines);
  std::string shown;
  for (std::string line; std::getline(in, line);) {
    std::u32string characters = ToScreenCharacters(line);
    size_t at = 0;
    // The body runs before the test, so an empty line still gives one row; with 80 columns, 80
    // characters give one row and 81 give two.
    do {
      std::string row;
      for (size_t i = at; i < std::min(at + columns, characters.size()); ++i)
        AppendUtf8(characters[i], &row);
      // On an all-blank row the search gives npos, and npos + 1 is 0, leaving just the LF.
      shown += row.substr(0, row.find_last_not_of(' ') + 1) + '\n';
      at += columns;
    } while (at < characters.size());
  }
  return shown;
}
