// The header that every message on the agent's pipes begins with, and the agent's shared
// message-validation routine that fills and checks its two validation blocks.
//
//   offset  size  field
//        0   128  "VALIDATIONDATA_SIGNATURE", UTF-16LE, NUL-padded to 64 characters
//      128   512  validation data, first block: the send time
//      640   256  validation data, second block: the message's authentication code
//      896     4  total message size in bytes, unsigned, little-endian
//      900     4  command code, little-endian
//
// The signature is the text in UTF-16LE, the rest of its field zero. First block: a format
// number (uint32 1) at 128, the send time (int64 seconds since the epoch, UTC) at 132 and 16
// random bytes at 140, all little-endian, the rest zero. Second block: at 640 a 32-byte keyed
// BLAKE2b code over the whole message with the second block taken as zeros, the rest zero.
//
// The code's key is derived from the machine key (platform/cipher.h), so only a process that may
// read the machine key (the agent's components) can make a message that a receiver accepts:
//
//   key  = BLAKE2b with a 32-byte digest, keyed with the 32-byte machine key, over no data, with
//          salt "key id 1" (the id as 8 bytes little-endian, then 8 zero bytes) and
//          personalisation "agentmsg" and 8 zero bytes (libsodium's crypto_kdf_derive_from_key
//          with id 1 and context "agentmsg")
//   code = BLAKE2b with a 32-byte digest, keyed with that key, over bytes 0..639, 256 zero bytes
//          and bytes 896 to the end
//
// tests/agent_message_vectors.h holds known answers computed outside the program from this
// description (tests/agent_message_vectors.py). The send time and the random bytes let a receiver
// refuse old and replayed messages.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

inline constexpr size_t kAgentMessageSignatureOffset = 0;
inline constexpr size_t kAgentMessageSignatureBytes = 128;
inline constexpr size_t kAgentMessageFirstBlockOffset = 128;
inline constexpr size_t kAgentMessageFirstBlockBytes = 512;
inline constexpr size_t kAgentMessageSecondBlockOffset = 640;
inline constexpr size_t kAgentMessageSecondBlockBytes = 256;
inline constexpr size_t kAgentMessageSizeOffset = 896;
inline constexpr size_t kAgentMessageCommandOffset = 900;
inline constexpr size_t kAgentMessageHeaderBytes = 904;
inline constexpr char kAgentMessageSignature[] = "VALIDATIONDATA_SIGNATURE";

// The first block's format number, and how many random bytes follow the send time.
inline constexpr uint32_t kAgentMessageValidationFormat = 1;
inline constexpr size_t kAgentMessageNonceBytes = 16;

// How far a message's send time may lie from the receiver's clock, either way.
inline constexpr int64_t kAgentMessageMaxSkewSeconds = 60;

// Little-endian fields.
void PutUint32LE(std::span<uint8_t> bytes, size_t offset, uint32_t value);
uint32_t GetUint32LE(std::span<const uint8_t> bytes, size_t offset);

// Stamps a message whose command and body are set: writes the signature, the size (the span's
// length) and both validation blocks for `sendTime`. False (logged) when the message is shorter
// than the header or the machine key cannot be had; the message is then left unstamped.
bool StampAgentMessage(std::span<uint8_t> message, int64_t sendTime);
// The same with the first block's random bytes given instead of drawn: for known-answer tests.
bool StampAgentMessage(std::span<uint8_t> message, int64_t sendTime,
                       std::span<const uint8_t, kAgentMessageNonceBytes> nonce);

enum class AgentMessageCheck {
  kValid,
  kTooShort,      // shorter than the header
  kBadSignature,  // the signature text is not there
  kSizeMismatch,  // the size field is not the message's length
  kBadFormat,     // the first block's format number is unknown
  kStale,         // the send time lies too far from the receiver's clock
  kBadCode,       // the authentication code does not match: forged or altered
  kNoKey,         // the receiver cannot read the machine key
};

// Checks a received message against `now` (seconds since the epoch). `sendTime` and `nonce`
// (both may be null) receive the first block's values, for a receiver that refuses replays.
AgentMessageCheck CheckAgentMessage(std::span<const uint8_t> message, int64_t now,
                                    int64_t* sendTime = nullptr, std::string* nonce = nullptr);

// "valid", "too short", ... for log lines.
const char* AgentMessageCheckText(AgentMessageCheck check);

}  // namespace platform
