/*
 * Converts a UTC calendar time to seconds since the epoch via timegm; the day of week and
 * milliseconds are ignored.
 */
#include "net/system_time.h"

#include <ctime>

int64_t SystemTimeToUnix(const SYSTEMTIME& time) {
  std::tm calendar{};
  calendar.tm_year = time.wYear - 1900;
  calendar.tm_mon = time.wMonth - 1;
  calendar.tm_mday = time.wDay;
  calendar.tm_hour = time.wHour;
  calendar.tm_min = time.wMinute;
  calendar.tm_sec = time.wSecond;
  return static_cast<int64_t>(timegm(&calendar));
}
