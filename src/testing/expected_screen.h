#pragma once

// What a run of the program shows, for the tests that compare a whole run's
// screen: what comes before anything else, drawn here with the program's own
// pictures (whose cells pictures_test.cc checks), at the tests' stopped
// clock; and the totals, spelled out.

#include <cstdint>
#include <string>

#include "screen/console_screen.h"

// The banner at 12-22-2026 10:00:00 and the status line; the cursor at row
// 12, column 1, yellow, where a run's messages begin.
ConsoleScreen ScreenBeforeTheMessages();

// The totals of a complete run as plain rows 12 to 14, each ended by LF.
std::string TotalsRows(uint64_t processed, uint64_t deleted);

// How the first totals row begins, before its count.
extern const char kTotalsStart[];

// `lines` (each ended by LF) as the screen's plain rows show them: a line
// longer than `columns` wraps onto the next row, and a row ends at its
// last character that is not a blank.
std::string RowsOfLines(const std::string& lines, int columns = kScreenColumns);
