// The calendar time that the server client carries (the server's clock, in UTC), and its
// conversion to seconds since the epoch.
#pragma once

#include <cstdint>

// A calendar time as the server client carries it.
struct SYSTEMTIME {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
  bool operator==(const SYSTEMTIME&) const = default;
};

// Seconds since the epoch of a UTC calendar time, and of the local clock read as UTC.
int64_t SystemTimeToUnix(const SYSTEMTIME& time);
