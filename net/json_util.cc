/*
 * Free helpers for the server client: a path walk that turns a JSON leaf into text, a strict
 * ISO-8601 parser into SYSTEMTIME, a UTC formatter, the local standard offset, and Base64 both
 * ways. The functions share no state. GetJsonStringByPath sets its output to the default first.
 * ParseIso8601Time and Base64Decode write their outputs only on success. ParseIso8601Time reads
 * every fixed-width number through Digits.
 */
#include "net/json_util.h"

#include <cstdio>
#include <ctime>

namespace {

// Reads exactly `count` decimal digits starting at `at`, e.g. "07:31" at 3 with count 2 gives 31.
// It returns false when the text is too short or a character is not a digit, and `*value` is then
// left untouched.
bool Digits(std::string_view text, size_t at, size_t count, int* value) {
  if (at + count > text.size()) return false;
  int result = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + (text[i] - '0');
  }
  *value = result;
  return true;
}

}  // namespace

bool GetJsonStringByPath(const web::json::value& value, std::string_view path,
                         const std::string& defaultValue, std::string* out) {
  *out = defaultValue;
  const web::json::value* current = &value;
  size_t start = 0;
  // The test is `<=` so that a path ending in '/' still looks up an empty name as its last step.
  // The loop ends through the break once no slash remains.
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string name(path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    // Every step needs an object, so an array on the path stops the walk and `out` keeps the
    // default.
    if (!current->is_object()) return false;
    const web::json::object& object = current->as_object();
    const auto member = object.find(name);
    if (member == object.end() || member->second.is_null()) return false;
    current = &member->second;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // %f prints six decimals, so 2.5 gives "2.500000".
  char text[64];
  switch (current->type()) {
    case web::json::value::Number: {
      const web::json::number& number = current->as_number();
      if (number.is_int32()) {
        std::snprintf(text, sizeof text, "%d", number.to_int32());
      } else if (number.is_integral()) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(number.to_int64()));
      } else {
        std::snprintf(text, sizeof text, "%f", number.to_double());
      }
      *out = text;
      return true;
    }
    case web::json::value::Boolean:
      *out = current->as_bool() ? "1" : "0";
      return true;
    case web::json::value::String:
      *out = current->as_string();
      return true;
    default:
      return false;
  }
}

bool ParseIso8601Time(std::string_view text, SYSTEMTIME* out) {
  int year, month, day, hour, minute, second;
  // Digits checks its own bounds, so the year can be read before the size test. Once the size is
  // at least 19, the separators at offsets 4, 7, 10, 13 and 16 can be indexed directly.
  if (!Digits(text, 0, 4, &year) || text.size() < 19 || text[4] != '-' ||
      !Digits(text, 5, 2, &month) || text[7] != '-' || !Digits(text, 8, 2, &day) ||
      text[10] != 'T' || !Digits(text, 11, 2, &hour) || text[13] != ':' ||
      !Digits(text, 14, 2, &minute) || text[16] != ':' || !Digits(text, 17, 2, &second)) {
    return false;
  }
  size_t i = 19;
  int milliseconds = 0;
  // The fraction's separator may be any character, as long as digits follow it.
  if (i + 1 < text.size() && text[i] != 'Z' && text[i] != '+' && text[i] != '-' &&
      text[i + 1] >= '0' && text[i + 1] <= '9') {
    ++i;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Digits past the third are consumed but dropped, so ".123456" gives 123.
      if (digits < 3) milliseconds = milliseconds * 10 + (text[i] - '0');
      ++digits;
      ++i;
    }
  }
  if (i < text.size() && text[i] == 'Z') {
    ++i;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    int zoneHour, zoneMinute;
    // The zone needs hh:mm with a colon, so "+09:00" passes and "+0900" fails at i+3. The size
    // test comes before text[i+3] is indexed.
    if (!Digits(text, i + 1, 2, &zoneHour) || i + 3 >= text.size() || text[i + 3] != ':' ||
        !Digits(text, i + 4, 2, &zoneMinute)) {
      return false;
    }
    i += 6;
  } else {
    return false;
  }
  // Any text left after the zone rejects the whole string.
  if (i != text.size()) return false;
  // The year needs no lower bound, because four digits are never negative.
  if (year >= 30828 || month < 1 || month > 12 || day < 1 || day > 31 || hour >= 24 ||
      minute >= 60 || second >= 60) {
    return false;
  }
  *out = SYSTEMTIME{static_cast<uint16_t>(year),
                    static_cast<uint16_t>(month),
                    0,
                    static_cast<uint16_t>(day),
                    static_cast<uint16_t>(hour),
                    static_cast<uint16_t>(minute),
                    static_cast<uint16_t>(second),
                    static_cast<uint16_t>(milliseconds)};
  return true;
}

std::string FormatIso8601UtcNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm utc{};
  // gmtime_r fills the caller's struct, so no shared static result is involved.
  if (!gmtime_r(&now.tv_sec, &utc)) return "";
  const int year = utc.tm_year + 1900;
  // Nanoseconds are truncated, e.g. 987654321 gives 987. The checks below keep the year to four
  // digits and the milliseconds to three, as the format expects.
  const long milliseconds = now.tv_nsec / 1000000;
  if (year >= 10000 || year < 0 || milliseconds >= 1000) return "";
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", year, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, milliseconds);
  return text;
}

int GetLocalTzOffsetHours() {
  // tzset refreshes `timezone` from the environment before it is read.
  tzset();
  // `timezone` is the standard time's offset in seconds west of UTC (UTC = local + bias).
  const long biasMinutes = timezone / 60;
  // Division truncates toward zero. UTC+9 has a bias of -540 minutes, giving -9 and then 9.
  // UTC-3:30 has 210 minutes, giving 3 and then -3.
  return static_cast<int>(-(biasMinutes / 60));
}

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters are needed per started group of three bytes, so 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Up to three bytes are packed big-endian into 24 bits, with missing bytes as zero. Each byte
    // goes through unsigned char first so that values above 127 do not sign-extend.
    const uint32_t chunk =
        static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
        (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
        (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
    out += kAlphabet[chunk >> 18];
    out += kAlphabet[(chunk >> 12) & 63];
    // One missing byte gives one '=' and two give two, so "M" encodes as "TQ==" and "Ma" as
    // "TWE=".
    out += i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

bool Base64Decode(std::string_view text, std::string* bytes) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Only padded text is accepted. Empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return false;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding is honoured only in the last group. An '=' anywhere else reaches value(), gets -1
    // and rejects the text.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    // For example, "ab=c" counts one pad but has it in the third place, so it is rejected.
    if (pad == 1 && text[i + 2] == '=') return false;
    int v[4];
    for (int k = 0; k < 4; ++k) {
      // Padded places read as zero and add no bits. With pad 2 only the chunk's first byte is
      // emitted.
      v[k] = (k >= 4 - pad) ? 0 : value(text[i + k]);
      if (v[k] < 0) return false;
    }
    const uint32_t chunk = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out += static_cast<char>(chunk >> 16);
    if (pad < 2) out += static_cast<char>((chunk >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(chunk & 0xFF);
  }
  *bytes = std::move(out);
  return true;
}
