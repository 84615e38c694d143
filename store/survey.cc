/*
 * Keeps CSurvey's server-status stamp and a process-wide change sequence, checks whether a text
 * can serve as a survey id, and converts times between local calendar values and seconds.
 * ParseSurveyTime splits "Y-M-D h:m:s.f" text into six fields and hands them to MakeLocalTime,
 * which converts them with mktime under the local zone. FormatLocalTime prints a time back without
 * a fraction. Expiry compares against the local clock plus the difference kept in the agent
 * settings.
 */
#include "store/survey.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/settings.h"
#include "platform/text.h"

namespace {

// Atomic, so records set on different threads still take distinct, increasing numbers; the first
// number taken is 1, so a record whose sequence is 0 never went through SetServerStatus.
std::atomic<uint64_t> g_serverStatusSequence{0};

}  // namespace

void CSurvey::SetServerStatus(int value) {
  // Only a change away from a non-zero value is stamped, and setting the same value again counts:
  // 0 then 3 leaves the time at 0, while 3 then 3 stamps it.
  if (serverStatus_ != 0) serverStatusTime_ = CurrentTime();
  serverStatus_ = value;
  serverStatusSequence_ = ++g_serverStatusSequence;
}

uint64_t CSurvey::LastServerStatusSequence() {
  return g_serverStatusSequence.load();
}

bool IsValidSurveyId(std::string_view id, std::string* why) {
  auto refuse = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (id.empty()) return refuse("it is empty");
  if (id.size() > kMaxSurveyIdBytes) return refuse("it is longer than 231 bytes");
  if (id == "." || id == "..") return refuse("it is \".\" or \"..\"");
  for (size_t i = 0; i < id.size();) {
    const auto lead = static_cast<unsigned char>(id[i]);
    uint32_t code = lead;
    size_t length = 1;
    // Lead bytes set the length and keep their payload bits: F0 to F4 start four bytes and C2 to
    // DF start two. 80 to C1 are refused, either as continuation bytes or as leads that could only
    // start overlong two-byte forms.
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0x80) {
      return refuse("it is not valid UTF-8");
    }
    if (i + length > id.size()) return refuse("it is not valid UTF-8");
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(id[i + k]);
      if ((next & 0xC0) != 0x80) return refuse("it is not valid UTF-8");
      // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return refuse("it is not valid UTF-8");
    }
    // Below 0x20 includes tab and newline; 0x7F to 0x9F are DEL and the C1 controls.
    if (code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0xFFFE || code == 0xFFFF) {
      return refuse("it holds a control character or one that XML 1.0 does not allow");
    }
    if (code == '/' || code == '\\') return refuse("it holds \"/\" or a backslash");
    i += length;
  }
  return true;
}

int CSurvey::IsExpireSurvey() const {
  // The difference is kept in 64 bits: cut to 32, a period that ends beyond 2038, or a start of
  // the epoch from a date that did not parse, could flip its sign.
  return IsExpireSurveyAt(GetCorrectedNow());
}

int ParseSurveyTime(std::string_view text, int64_t* time) {
  // Each field ends at its own separator; all six must be present, the "." before the fraction
  // included. The fraction itself is dropped.
  static constexpr char kSeparators[] = {'-', '-', ' ', ':', ':', '.'};
  int fields[6];
  std::string_view rest = text;
  for (size_t i = 0; i < 6; ++i) {
    const size_t separator = rest.find(kSeparators[i]);
    if (separator == std::string_view::npos) return 0;
    fields[i] = platform::AtoI(rest.substr(0, separator));
    rest.remove_prefix(separator + 1);
  }
  return MakeLocalTime(fields, time) ? 1 : 0;
}

bool MakeLocalTime(const int (&fields)[6], int64_t* time) {
  if (fields[0] < -100000 || fields[0] > 100000) return false;  // beyond what mktime can represent
  std::tm calendar{};
  // mktime normalizes fields that are out of range instead of refusing them, so month 13 day 1
  // gives January 1 of the next year.
  calendar.tm_year = fields[0] - 1900;
  calendar.tm_mon = fields[1] - 1;
  calendar.tm_mday = fields[2];
  calendar.tm_hour = fields[3];
  calendar.tm_min = fields[4];
  calendar.tm_sec = fields[5];
  calendar.tm_isdst = -1;  // the system decides daylight saving
  // errno is cleared first because -1 is also a real time, one second before the epoch; only -1
  // with errno set counts as a failure.
  errno = 0;
  const std::time_t made = std::mktime(&calendar);
  if (made == static_cast<std::time_t>(-1) && errno != 0) return false;
  *time = static_cast<int64_t>(made);
  return true;
}

int64_t CurrentTime() {
  return static_cast<int64_t>(std::time(nullptr));
}

int64_t GetServerTimeDifference() {
  int difference = 0;
  CKRTIni::GetInstance(INI_TYPE_AGENT)
      ->GetProfileIntW("ServerTimeSync", "difftime", 0, &difference);
  return difference;
}

int64_t GetCorrectedNow() {
  // With a local clock of 1000 and a stored difference of 3600, the corrected now is 4600.
  return CurrentTime() + GetServerTimeDifference();
}

std::string FormatLocalTime(int64_t time) {
  const std::time_t value = static_cast<std::time_t>(time);
  std::tm calendar{};
  // A time that localtime_r cannot break down gives the empty text.
  if (!localtime_r(&value, &calendar)) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", calendar.tm_year + 1900,
                calendar.tm_mon + 1, calendar.tm_mday, calendar.tm_hour, calendar.tm_min,
                calendar.tm_sec);
  return text;
}
