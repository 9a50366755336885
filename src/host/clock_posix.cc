/*
 * Formats the host's local time with strftime, from a new reading at each call.
 */
#include "host/clock.h"

#include <ctime>

namespace {

std::string FormatNow(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  // strftime returns the length without the terminating zero.
  size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

}  // namespace

std::string SystemDate() { return FormatNow("%m-%d-%Y"); }
std::string SystemTime() { return FormatNow("%H:%M:%S"); }
