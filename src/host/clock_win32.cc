/*
 * Formats the local time Windows gives, and derives the wall time from one reading of the system's
 * UTC clock. That reading supplies the seconds since 1970, the local text and the offset, so the
 * three agree.
 */
#include "host/clock.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

std::string ThreeFields(const char* format, int first, int second, int third) {
  char text[16];
  std::snprintf(text, sizeof text, format, first, second, third);
  return text;
}

// Called once per result, so the fields of one date or time belong to the same moment.
SYSTEMTIME Now() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return now;
}

}  // namespace

std::string SystemDate() {
  SYSTEMTIME now = Now();
  return ThreeFields("%02d-%02d-%04d", now.wMonth, now.wDay, now.wYear);
}

std::string SystemTime() {
  SYSTEMTIME now = Now();
  return ThreeFields("%02d:%02d:%02d", now.wHour, now.wMinute, now.wSecond);
}

WallTime SystemWallTime() {
  FILETIME file;
  GetSystemTimeAsFileTime(&file);
  // 100 ns ticks since 1601-01-01, which is 11,644,473,600 s before 1970.
  ULARGE_INTEGER since1601;
  since1601.LowPart = file.dwLowDateTime;
  since1601.HighPart = file.dwHighDateTime;
  int64_t ticks = static_cast<int64_t>(since1601.QuadPart);
  double sinceEpoch = static_cast<double>(ticks) / 1e7 - 11644473600.0;
  // Integer division drops the fraction of a second that sinceEpoch keeps.
  __time64_t seconds = static_cast<__time64_t>(ticks / 10'000'000 - 11'644'473'600);
  std::tm local{};
  _localtime64_s(&local, &seconds);
  // The local time read as if it were UTC, less the moment itself: the
  // offset in effect then, summer time included.
  std::tm asUtc = local;
  // For a local time one hour ahead of UTC this gives 3600, printed as +01:00. The call may adjust
  // its argument, hence the copy: local is still formatted below.
  long long offset = static_cast<long long>(_mkgmtime64(&asUtc) - seconds);
  char text[64];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  long long minutes = std::llabs(offset) / 60;
  std::snprintf(text + length, sizeof text - length, "%c%02lld:%02lld", offset < 0 ? '-' : '+',
                minutes / 60 % 100, minutes % 60);
  return {sinceEpoch, text};
}
