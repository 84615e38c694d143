// Helpers of the server client: JSON reading, ISO-8601 times, the time zone, Base64.
#pragma once

#include <cpprest/json.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/system_time.h"

// Walks `path` ("a/b/c") through objects from `value`; at the leaf an integer gives "%d", another
// number "%f", a boolean "1" or "0", a string itself, and the result is true. A missing step, a
// null, or a leaf that is an object or array gives false with `out` = `defaultValue`.
bool GetJsonStringByPath(const web::json::value& value, std::string_view path,
                         const std::string& defaultValue, std::string* out);

// "YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)", the whole text. The first three digits of a
// fraction give the milliseconds; the zone is matched and not applied. Accepted only with year
// < 30828, month 1..12, day 1..31, hour < 24, minute < 60, second < 60; day of week is 0.
bool ParseIso8601Time(std::string_view text, SYSTEMTIME* out);

// The system clock in UTC, "YYYY-MM-DDThh:mm:ss.mmmZ".
std::string FormatIso8601UtcNow();

// The local time zone's standard offset in whole hours (UTC+9 gives 9, UTC+5:30 gives 5);
// daylight saving is not counted.
int GetLocalTzOffsetHours();

// RFC 4648 Base64 with "=" fill; Base64Decode is false for text that is not Base64.
std::string Base64Encode(std::string_view bytes);
bool Base64Decode(std::string_view text, std::string* bytes);

// An object that serialises its members in insertion order.
inline web::json::value JsonObject() {
  return web::json::value::object(true);
}
