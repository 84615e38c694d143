/*
 * Checks agent pipe message headers with libsodium's BLAKE2b, written apart from the viewer's own
 * message code. DeriveMessageKey turns the machine key into a message key, ComputeMessageCode
 * hashes a copy of the message with its code block zeroed, and CheckMessageHeader runs the
 * structural checks first and only then derives a key and compares codes. ReadMachineKey supplies
 * the machine key from its file. The derived key inside CheckMessageHeader and the message copy
 * inside ComputeMessageCode are wiped with sodium_memzero once used.
 */
#include "tools/agent-sim/header_check.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/cipher.h"

namespace agent_sim {
namespace {

// 640 bytes before the code block, plus the 256-byte code block, the 4-byte size and the 4-byte
// command: 640 + 256 + 4 + 4 = 904.
constexpr size_t kHeaderBytes = 904;
constexpr size_t kSignatureBytes = 128;
constexpr size_t kFormatOffset = 128;
// The send time follows the 4-byte format field (128 + 4 = 132), and the 16 random bytes follow
// the 8-byte time (132 + 8 = 140).
constexpr size_t kTimeOffset = 132;
constexpr size_t kNonceOffset = 140;
constexpr size_t kNonceBytes = 16;
constexpr size_t kCodeOffset = 640;
constexpr size_t kCodeBlockBytes = 256;
constexpr size_t kSizeOffset = 896;
constexpr uint32_t kFormat = 1;
constexpr std::string_view kSignature = "VALIDATIONDATA_SIGNATURE";
constexpr uint64_t kKeyId = 1;
constexpr std::string_view kKeyContext = "agentmsg";
constexpr int64_t kMaxSkewSeconds = 60;
// Ties this copy of the limit to the viewer's, so the two checks cannot drift apart on staleness.
static_assert(kMaxSkewSeconds == platform::kAgentMessageMaxSkewSeconds);

// Assembles `count` bytes (at most 8) starting at `offset` as a little-endian integer; the caller
// must keep offset + count within the span. Example: bytes 88 03 00 00 give 0x388 = 904.
uint64_t ReadLE(std::span<const uint8_t> bytes, size_t offset, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i)
    value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
  return value;
}

// True for an empty span as well.
bool AllZero(std::span<const uint8_t> bytes) {
  return std::ranges::all_of(bytes, [](uint8_t byte) { return byte == 0; });
}

}  // namespace

// Salt and personalisation are each filled in their first 8 bytes and left zero in the rest, and
// BLAKE2b is run over no input data, with the machine key as its key.
MessageKey DeriveMessageKey(const MachineKey& machineKey) {
  uint8_t salt[crypto_generichash_blake2b_SALTBYTES] = {};
  for (size_t i = 0; i < 8; ++i)
    salt[i] = static_cast<uint8_t>(kKeyId >> (8 * i));
  uint8_t personal[crypto_generichash_blake2b_PERSONALBYTES] = {};
  std::copy(kKeyContext.begin(), kKeyContext.end(), personal);
  MessageKey key;
  crypto_generichash_blake2b_salt_personal(key.data(), key.size(), nullptr, 0, machineKey.data(),
                                           machineKey.size(), salt, personal);
  return key;
}

MessageCode ComputeMessageCode(std::span<const uint8_t> message, const MessageKey& key) {
  // A copy, so that zeroing the code block leaves the caller's message untouched; `message` must
  // hold at least 896 bytes, or the fill would run past the end.
  std::vector<uint8_t> covered(message.begin(), message.end());
  std::fill_n(covered.begin() + kCodeOffset, kCodeBlockBytes, uint8_t{0});
  MessageCode code;
  crypto_generichash_blake2b(code.data(), code.size(), covered.data(), covered.size(), key.data(),
                             key.size());
  sodium_memzero(covered.data(), covered.size());
  return code;
}

// The order matters: cheap structural checks come before any key is touched, kNoKey is reported
// only for a well-formed header, the code is checked before the time so a forged message gets
// kBadCode rather than kStale, and the nonce is given out only once the code checks out.
platform::AgentMessageCheck CheckMessageHeader(std::span<const uint8_t> message,
                                               const MachineKey* machineKey, int64_t now,
                                               std::string* nonce) {
  using platform::AgentMessageCheck;
  if (message.size() < kHeaderBytes) return AgentMessageCheck::kTooShort;
  uint8_t signature[kSignatureBytes] = {};
  // UTF-16LE of ASCII text: each character at an even offset, every odd byte zero.
  for (size_t i = 0; i < kSignature.size(); ++i)
    signature[2 * i] = static_cast<uint8_t>(kSignature[i]);
  if (!std::ranges::equal(message.first(kSignatureBytes), signature)) {
    return AgentMessageCheck::kBadSignature;
  }
  // The size field must equal the real length, so trailing or missing bytes are refused.
  if (ReadLE(message, kSizeOffset, 4) != message.size()) return AgentMessageCheck::kSizeMismatch;
  if (ReadLE(message, kFormatOffset, 4) != kFormat) return AgentMessageCheck::kBadFormat;
  if (!machineKey) return AgentMessageCheck::kNoKey;

  MessageKey key = DeriveMessageKey(*machineKey);
  const MessageCode code = ComputeMessageCode(message, key);
  sodium_memzero(key.data(), key.size());
  // sodium_memcmp compares in constant time; the 224 bytes after the 32-byte code (256 - 32) must
  // also be zero.
  if (sodium_memcmp(code.data(), message.data() + kCodeOffset, code.size()) != 0 ||
      !AllZero(message.subspan(kCodeOffset + code.size(), kCodeBlockBytes - code.size()))) {
    return AgentMessageCheck::kBadCode;
  }
  if (nonce)
    nonce->assign(reinterpret_cast<const char*>(message.data() + kNonceOffset), kNonceBytes);
  const auto sent = static_cast<int64_t>(ReadLE(message, kTimeOffset, 8));
  // Computed in unsigned arithmetic so that a send time far from `now` cannot overflow a signed
  // subtraction; sent = now - 60 passes, now - 61 is kStale, and so is a time 61 seconds ahead.
  const uint64_t distance = sent < now ? static_cast<uint64_t>(now) - static_cast<uint64_t>(sent)
                                       : static_cast<uint64_t>(sent) - static_cast<uint64_t>(now);
  if (distance > static_cast<uint64_t>(kMaxSkewSeconds)) return AgentMessageCheck::kStale;
  return AgentMessageCheck::kValid;
}

// Any failure of open, fstat, the size check or a read (an error, an interruption or an early end
// of file) yields nullopt; the loop takes short reads until all 32 bytes are in, and a partly read
// key is wiped before returning.
std::optional<MachineKey> ReadMachineKey() {
  const std::string path = platform::MachineKeyFilePath();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  MachineKey key;
  struct stat st {};
  bool ok =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(key.size());
  size_t done = 0;
  while (ok && done < key.size()) {
    const ssize_t n = ::read(fd, key.data() + done, key.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (!ok) {
    sodium_memzero(key.data(), key.size());
    return std::nullopt;
  }
  return key;
}

}  // namespace agent_sim
