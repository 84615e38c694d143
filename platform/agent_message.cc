/*
 * Stamps and checks fixed-layout agent messages. The header holds a signature field, a 32-bit
 * size, a first block with format, send time and nonce, and a second block holding a keyed BLAKE2b
 * code from libsodium. StampAgentMessage zeroes both blocks, fills in the header and then writes
 * the code. CheckAgentMessage tests the signature, size, format and code before it trusts the
 * time. ComputeCode serves both functions: it is keyed with a machine subkey and always hashes the
 * second block as zeros, so stamping and checking produce the same code for the same bytes.
 */
#include "platform/agent_message.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/cipher.h"
#include "platform/log.h"

namespace platform {
namespace {

constexpr char kTag[] = "CommonClass";
// Must be exactly crypto_kdf_CONTEXTBYTES characters long, which the static_assert below enforces;
// together with kKeyId it selects the subkey.
constexpr char kKeyContext[] = "agentmsg";  // the KDF context of the code's key, 8 characters
constexpr uint64_t kKeyId = 1;
constexpr size_t kCodeBytes = crypto_generichash_BYTES;  // 32
static_assert(sizeof kKeyContext - 1 == crypto_kdf_CONTEXTBYTES);

// The first block starts with a 4-byte format, then an 8-byte send time, then the nonce; the
// assert checks that the nonce stays inside the block.
constexpr size_t kFormatOffset = kAgentMessageFirstBlockOffset;
constexpr size_t kTimeOffset = kFormatOffset + 4;
constexpr size_t kNonceOffset = kTimeOffset + 8;
static_assert(kNonceOffset + kAgentMessageNonceBytes <=
              kAgentMessageFirstBlockOffset + kAgentMessageFirstBlockBytes);
// The second block must end where the size field starts, so the three hashed pieces in ComputeCode
// cover every byte exactly once.
static_assert(kAgentMessageSecondBlockOffset + kAgentMessageSecondBlockBytes ==
              kAgentMessageSizeOffset);

// The signature field as it lies in a message.
const std::array<uint8_t, kAgentMessageSignatureBytes>& SignatureField() {
  // Built once: each signature character goes to an even byte and the odd bytes stay zero, giving
  // two bytes per character with the low byte first.
  static const std::array<uint8_t, kAgentMessageSignatureBytes> field = [] {
    std::array<uint8_t, kAgentMessageSignatureBytes> bytes{};
    for (size_t i = 0; kAgentMessageSignature[i] != '\0'; ++i) {
      bytes[2 * i] = static_cast<uint8_t>(kAgentMessageSignature[i]);
    }
    return bytes;
  }();
  return field;
}

// Little-endian: 0x0102 becomes 02 01 followed by six zero bytes.
void PutInt64LE(std::span<uint8_t> bytes, size_t offset, int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  for (size_t i = 0; i < 8; ++i)
    bytes[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

int64_t GetInt64LE(std::span<const uint8_t> bytes, size_t offset) {
  uint64_t bits = 0;
  for (size_t i = 0; i < 8; ++i)
    bits |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
  return static_cast<int64_t>(bits);
}

// The code over the message with its second block taken as zeros.
bool ComputeCode(std::span<const uint8_t> message, unsigned char (&code)[kCodeBytes]) {
  unsigned char key[crypto_generichash_KEYBYTES];
  if (!DeriveMachineSubkey(kKeyId, kKeyContext, key, sizeof key)) return false;
  static const std::array<uint8_t, kAgentMessageSecondBlockBytes> zeros{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, key, sizeof key, kCodeBytes);
  // The key is wiped as soon as the state has absorbed it.
  sodium_memzero(key, sizeof key);
  // Both callers check the size against the header first, so these offsets lie inside the message;
  // the size field and everything after it are covered by the code.
  crypto_generichash_update(&state, message.data(), kAgentMessageSecondBlockOffset);
  crypto_generichash_update(&state, zeros.data(), zeros.size());
  crypto_generichash_update(&state, message.data() + kAgentMessageSizeOffset,
                            message.size() - kAgentMessageSizeOffset);
  crypto_generichash_final(&state, code, kCodeBytes);
  return true;
}

}  // namespace

void PutUint32LE(std::span<uint8_t> bytes, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i)
    bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetUint32LE(std::span<const uint8_t> bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
  return value;
}

bool StampAgentMessage(std::span<uint8_t> message, int64_t sendTime) {
  std::array<uint8_t, kAgentMessageNonceBytes> nonce;
  // A random nonce for each stamp; the overload below takes a given one.
  randombytes_buf(nonce.data(), nonce.size());
  return StampAgentMessage(message, sendTime, nonce);
}

bool StampAgentMessage(std::span<uint8_t> message, int64_t sendTime,
                       std::span<const uint8_t, kAgentMessageNonceBytes> nonce) {
  constexpr char kRoutine[] = "platform::StampAgentMessage";
  // The upper bound keeps the length representable in the 32-bit size field.
  if (message.size() < kAgentMessageHeaderBytes || message.size() > UINT32_MAX) {
    WriteLog(kLogNormal, kTag, "[%s] a message of %zu bytes cannot be stamped", kRoutine,
             message.size());
    return false;
  }
  std::ranges::copy(SignatureField(), message.begin() + kAgentMessageSignatureOffset);
  // Zeroing first keeps leftover bytes out of the code and leaves the tail of the second block
  // zero, which the check requires.
  std::fill_n(message.begin() + kAgentMessageFirstBlockOffset,
              kAgentMessageFirstBlockBytes + kAgentMessageSecondBlockBytes, uint8_t{0});
  PutUint32LE(message, kAgentMessageSizeOffset, static_cast<uint32_t>(message.size()));
  PutUint32LE(message, kFormatOffset, kAgentMessageValidationFormat);
  PutInt64LE(message, kTimeOffset, sendTime);
  std::ranges::copy(nonce, message.begin() + kNonceOffset);

  unsigned char code[kCodeBytes];
  if (!ComputeCode(message, code)) {
    WriteLog(kLogNormal, kTag, "[%s] no machine key: the message stays unstamped", kRoutine);
    return false;
  }
  // Written last, after every hashed field is final.
  std::memcpy(message.data() + kAgentMessageSecondBlockOffset, code, kCodeBytes);
  return true;
}

AgentMessageCheck CheckAgentMessage(std::span<const uint8_t> message, int64_t now,
                                    int64_t* sendTime, std::string* nonce) {
  if (message.size() < kAgentMessageHeaderBytes) return AgentMessageCheck::kTooShort;
  if (!std::ranges::equal(SignatureField(), message.subspan(kAgentMessageSignatureOffset,
                                                            kAgentMessageSignatureBytes))) {
    return AgentMessageCheck::kBadSignature;
  }
  if (GetUint32LE(message, kAgentMessageSizeOffset) != message.size()) {
    return AgentMessageCheck::kSizeMismatch;
  }
  if (GetUint32LE(message, kFormatOffset) != kAgentMessageValidationFormat) {
    return AgentMessageCheck::kBadFormat;
  }
  // The code first: an unauthenticated time says nothing.
  unsigned char code[kCodeBytes];
  if (!ComputeCode(message, code)) return AgentMessageCheck::kNoKey;
  // sodium_memcmp compares in constant time; the bytes after the code must also be zero.
  if (sodium_memcmp(code, message.data() + kAgentMessageSecondBlockOffset, kCodeBytes) != 0 ||
      !std::ranges::all_of(message.subspan(kAgentMessageSecondBlockOffset + kCodeBytes,
                                           kAgentMessageSecondBlockBytes - kCodeBytes),
                           [](uint8_t byte) { return byte == 0; })) {
    return AgentMessageCheck::kBadCode;
  }
  // The outputs are filled even when the message then turns out to be stale.
  const int64_t sent = GetInt64LE(message, kTimeOffset);
  if (sendTime) *sendTime = sent;
  if (nonce) {
    nonce->assign(reinterpret_cast<const char*>(message.data() + kNonceOffset),
                  kAgentMessageNonceBytes);
  }
  // The distance in unsigned arithmetic: the clock and a sender's time may be anything.
  const uint64_t distance = sent < now ? static_cast<uint64_t>(now) - static_cast<uint64_t>(sent)
                                       : static_cast<uint64_t>(sent) - static_cast<uint64_t>(now);
  // A distance equal to the maximum skew still passes. For example, sent = INT64_MIN and now = 100
  // give 2^63 + 100 without overflow, which is kStale.
  if (distance > static_cast<uint64_t>(kAgentMessageMaxSkewSeconds)) {
    return AgentMessageCheck::kStale;
  }
  return AgentMessageCheck::kValid;
}

const char* AgentMessageCheckText(AgentMessageCheck check) {
  switch (check) {
    case AgentMessageCheck::kValid:
      return "valid";
    case AgentMessageCheck::kTooShort:
      return "shorter than the header";
    case AgentMessageCheck::kBadSignature:
      return "no validation signature";
    case AgentMessageCheck::kSizeMismatch:
      return "size field does not match the length";
    case AgentMessageCheck::kBadFormat:
      return "unknown validation format";
    case AgentMessageCheck::kStale:
      return "send time too far from now";
    case AgentMessageCheck::kBadCode:
      return "authentication code does not match";
    case AgentMessageCheck::kNoKey:
      return "no machine key to check with";
  }
  // Reached only for a value outside the named enumerators.
  return "unknown";
}

}  // namespace platform
