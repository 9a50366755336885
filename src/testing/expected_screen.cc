#include "testing/expected_screen.h"

#include "screen/pictures.h"

ConsoleScreen ScreenBeforeTheMessages() {
  ConsoleScreen screen(OutputKind::kNoTerminal);
  ShowBanner(screen, "12-22-2026", "10:00:00");
  ShowStatusLine(screen);
  return screen;
}
