// agent-sim's own check of the header that every message on the agent's pipes begins with. The
// format is platform/agent_message.h's; the code is written again here, with libsodium's BLAKE2b
// and nothing of the viewer's message code, so that a fault in the viewer's stamping is refused
// here instead of passing on both sides. tests/agent_message_vectors.h holds both to known
// answers computed outside the program.
//
//   offset  size  field
//        0   128  "VALIDATIONDATA_SIGNATURE" in UTF-16LE, the rest zero
//      128   512  uint32 1 (the format), int64 send time, 16 random bytes; the rest zero
//      640   256  the 32-byte code; the rest zero
//      896     4  the message's size
//      900     4  the command
//
//   message key = BLAKE2b-256 keyed with the machine key over no data, salt: the key id 1 as 8
//                 bytes little-endian and 8 zero bytes, personalisation: "agentmsg" and 8 zero
//                 bytes
//   code        = BLAKE2b-256 keyed with the message key over the message, bytes 640..895 taken
//                 as zeros
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/agent_message.h"

namespace agent_sim {

using MachineKey = std::array<uint8_t, 32>;
using MessageKey = std::array<uint8_t, 32>;
using MessageCode = std::array<uint8_t, 32>;

// The key of the messages' codes that `machineKey` gives.
MessageKey DeriveMessageKey(const MachineKey& machineKey);

// The code of `message` (at least 904 bytes) under `key`.
MessageCode ComputeMessageCode(std::span<const uint8_t> message, const MessageKey& key);

// Checks a message's header against `now` (seconds since the epoch) as the agent's receivers do,
// in the same order and with the same verdicts as the viewer's own check: length, signature,
// size field, format, code and the zeros after it, send time within
// platform::kAgentMessageMaxSkewSeconds. `machineKey` null: kNoKey. `nonce` (may be null) receives
// the 16 random bytes of a message whose code checks out.
platform::AgentMessageCheck CheckMessageHeader(std::span<const uint8_t> message,
                                               const MachineKey* machineKey, int64_t now,
                                               std::string* nonce);

// The machine key from the file that platform::MachineKeyFilePath() names: a regular file of
// exactly 32 bytes. Empty when it cannot be read.
std::optional<MachineKey> ReadMachineKey();

}  // namespace agent_sim
