/*
 * Builds the expected output for tests, the opening through the program's own drawing calls and
 * the totals as literal text.
 */
#include "testing/expected_screen.h"

#include "screen/pictures.h"

ConsoleScreen ScreenBeforeTheMessages() {
  ConsoleScreen screen(OutputKind::kNoTerminal);
  ShowBanner(screen, "12-22-2026", "10:00:00");
  ShowStatusLine(screen);
  return screen;
}

const char kTotalsStart[] = "                        Total records processed:";

// Needs deleted <= processed, or the unsigned subtraction wraps; 10 and 3 give 7 retained.
std::string TotalsRows(uint64_t processed, uint64_t deleted) {
  return std::string(kTotalsStart) + "  " + std::to_string(processed) +
         "\n                        Total records deleted:    " + std::to_string(deleted) +
         "\n                        Total records retained:   " +
         std::to_string(processed - deleted) + "\n";
}
