// Fuzzes the UTF-16LE decoding that every text arriving on a mailslot or pipe goes through:
// whatever it accepts must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string wire(reinterpret_cast<const char*>(data), size);
  std::string utf8, back;
  if (platform::Utf16LeToUtf8(wire, &utf8)) {
    if (!platform::Utf8ToUtf16Le(utf8, &back) || back != wire) std::abort();
  }
  if (platform::Utf8ToUtf16Le(wire, &back)) {
    if (!platform::Utf16LeToUtf8(back, &utf8) || utf8 != wire) std::abort();
  }
  return 0;
}
