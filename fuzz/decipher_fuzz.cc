// Deciphers any bytes as a protected file: nothing but an enciphered text of this machine may
// decipher, and hexadecimal fields read only what they should.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_root.h"
#include "store/encrypt_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureFuzzRoot();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string plain;
  if (platform::Decipher(bytes, &plain)) abort();  // forging the tag is not possible
  std::string decoded;
  if (EncryptString::FromHex(bytes, &decoded) && decoded.size() * 2 != bytes.size()) abort();
  return 0;
}
