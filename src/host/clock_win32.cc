/*
 * Reads the local time with GetLocalTime and prints three of its numbers, padded with zeros, as
 * the date or the time.
 */
#include "host/clock.h"

#include <windows.h>

#include <cstdio>

namespace {

std::string ThreeFields(const char* format, int first, int second, int third) {
  // Room for the longer form, the date's ten characters and the terminating zero.
  char text[16];
  std::snprintf(text, sizeof text, format, first, second, third);
  return text;
}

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
