/*
 * Formats the host's local time with strftime, and for the wall time takes the seconds and the
 * local text from one clock reading, so that both name the same moment.
 */
#include "host/clock.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

std::string FormatNow(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

}  // namespace

std::string SystemDate() { return FormatNow("%m-%d-%Y"); }
std::string SystemTime() { return FormatNow("%H:%M:%S"); }

WallTime SystemWallTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[64];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  // The sign is printed separately, so an offset of -1800 s becomes 30 minutes and reads -00:30.
  long offset = std::labs(local.tm_gmtoff) / 60;
  std::snprintf(text + length, sizeof text - length, "%c%02ld:%02ld",
                local.tm_gmtoff < 0 ? '-' : '+', offset / 60 % 100, offset % 60);
  return {static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9, text};
}
