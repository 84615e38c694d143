/*
 * Builds a random version 4 UUID text from 16 bytes taken from the kernel's random source.
 */
#include "platform/uuid.h"

#include <sys/random.h>

#include <cstdio>

std::string MakeDataUuid(bool suffix) {
  unsigned char bytes[16];
  // A failed or short read gives "" rather than a partly random id.
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
  // The high nibble of byte 6 becomes 4 (version) and the top two bits of byte 8 become 10
  // (variant).
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  // 36 characters and the terminator fit in 48.
  char text[48];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return std::string(text) + (suffix ? "-WINDOWS" : "");
}
