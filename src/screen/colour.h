#pragma once

// The PC's 16-colour text palette, by its own numbers: the foreground a
// cell of the screen is written in. kTerminal is no palette colour but the
// terminal's own, which cells keep until something is written to them.
enum class Colour : int {
  kTerminal = -1,
  kBlack = 0,
  kBlue,
  kGreen,
  kCyan,
  kRed,
  kMagenta,
  kBrown,
  kLightGrey,
  kDarkGrey,
  kLightBlue,
  kLightGreen,
  kLightCyan,
  kLightRed,
  kLightMagenta,
  kYellow,
  kBrightWhite,
};
