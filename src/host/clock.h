#pragma once

#include <string>

// The host's local date and time, read afresh at every call.
std::string SystemDate();  // ten characters MM-DD-YYYY
std::string SystemTime();  // eight characters HH:MM:SS, 24-hour

// This moment, for the record of when a run ended: the seconds since
// 1970-01-01 00:00:00 UTC, and the host's local date and time in ISO 8601
// with its offset from UTC, "2027-01-04T03:00:02+01:00".
struct WallTime {
  double sinceEpoch = 0;
  std::string local;
};
WallTime SystemWallTime();
