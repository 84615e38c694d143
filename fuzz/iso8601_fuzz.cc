// Parses any text as an ISO-8601 time: an accepted text gives fields in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SYSTEMTIME t;
  if (ParseIso8601Time(std::string_view(reinterpret_cast<const char*>(data), size), &t) &&
      (t.wYear >= 30828 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > 31 ||
       t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999)) {
    abort();
  }
  return 0;
}
