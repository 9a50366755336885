#pragma once

// What a run of the program shows before anything else, for the tests that
// compare a whole run's screen: drawn here with the program's own pictures
// (whose cells pictures_test.cc checks), at the tests' stopped clock.

#include "screen/console_screen.h"

// The banner at 12-22-2026 10:00:00 and the status line; the cursor at row
// 12, column 1, yellow, where a run's messages begin.
ConsoleScreen ScreenBeforeTheMessages();
