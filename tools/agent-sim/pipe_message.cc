/*
 * Checks messages that arrive on the agent's pipes. CheckPipeMessage checks the length, the size
 * field, the header under the machine key, replay through a NonceMemory, and then the command's
 * pipe and body rules, in that order. It returns at the first failure with a reason. The command
 * is filled in whenever the message is long enough to hold it, even when the message is refused.
 * NonceMemory pairs a set for lookup with an arrival-ordered queue used for expiry and a size
 * bound. The body helpers find the first non-zero byte and name the field it lies in, for the
 * reason text.
 */
#include "tools/agent-sim/pipe_message.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

#include "platform/agent_message.h"
#include "platform/text.h"
#include "tools/agent-sim/header_check.h"

namespace agent_sim {
namespace {

// The most of a received text that a reason quotes, in code points.
constexpr size_t kQuotedTextCodePoints = 40;

// A byte range [offset, offset + bytes) of a body and the words a reason uses for it.
struct BodyField {
  size_t offset;
  size_t bytes;
  const char* what;
};

// The fields of a small and of a large message's body, in order, covering the whole body.
constexpr BodyField kSmallBody[] = {
    {kSmallTextOffset, kSmallTextBytes, "the text field"},
    {kSmallSecondTextOffset, kSmallTextBytes, "the second text field"},
    {kSmallValueOffset, 4, "the 32-bit field"},
};
// Each field starts where the previous one ends: 904 + 512 = 1416, 1416 + 8192 = 9608.
constexpr BodyField kLargeBody[] = {
    {904, 512, "the 512-byte field at 904"},
    {1416, 8192, "the 8192-byte field at 1416"},
    {9608, 512, "the 512-byte field at 9608"},
    {10120, 12, "the 12-byte field at 10120"},
    {10132, 4, "the padding at 10132"},
    {10136, 4, "the 32-bit field at 10136"},
    {10140, 4, "the 32-bit field at 10140"},
    {10144, 512, "the 512-byte field at 10144"},
    {10656, 4, "the 32-bit field at 10656"},
    {10660, 4, "the unnamed bytes at 10660"},
    {10664, 1024, "the 1024-byte field at 10664"},
};
// These fix each table's last field to end exactly at the message's end, so every body byte falls
// in some field.
static_assert(kSmallValueOffset + 4 == kSmallMessageBytes);
static_assert(10664 + 1024 == kLargeMessageBytes);

// The offset of the first non-zero byte in [begin, end) of `bytes`, or `end`.
size_t FirstNonZero(std::span<const uint8_t> bytes, size_t begin, size_t end) {
  const auto it = std::find_if(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                               bytes.begin() + static_cast<std::ptrdiff_t>(end),
                               [](uint8_t byte) { return byte != 0; });
  return static_cast<size_t>(it - bytes.begin());
}

// "unexpected body bytes: byte N is 0xNN, in <field>", or "" when [begin, end) is all zero.
std::string NonZeroReason(std::span<const uint8_t> message, size_t begin, size_t end) {
  const size_t at = FirstNonZero(message, begin, end);
  if (at == end) return "";
  const char* where = "the body";
  // The large table for large messages, the small one for any other size; the callers pass only
  // large and small messages.
  const std::span<const BodyField> fields =
      message.size() == kLargeMessageBytes ? std::span<const BodyField>(kLargeBody) : kSmallBody;
  for (const BodyField& field : fields) {
    // The fields do not overlap, so at most one matches; byte 10137 of a large message gives "the
    // 32-bit field at 10136", and "the body" remains only when none matches.
    if (at >= field.offset && at < field.offset + field.bytes) where = field.what;
  }
  char text[120];
  std::snprintf(text, sizeof text, "unexpected body bytes: byte %zu is 0x%02x, in %s", at,
                static_cast<unsigned>(message[at]), where);
  return text;
}

std::string Quoted(std::string_view text) {
  const std::string_view cut = platform::CutCodePoints(text, kQuotedTextCodePoints);
  // A 50-character ASCII text shows as its first 40 characters followed by "..." inside the
  // quotes.
  return "\"" + std::string(cut) + (cut.size() < text.size() ? "...\"" : "\"");
}

// A small message's text field: its text up to the first NUL unit. "" when it reads, else why
// not; `text` receives what could be decoded.
std::string ReadTextField(std::span<const uint8_t> message, std::string* text, size_t* unitsEnd) {
  const auto field = message.subspan(kSmallTextOffset, kSmallTextBytes);
  size_t end = 0;
  // Steps one UTF-16 unit (two bytes) at a time, up to the first all-zero unit; the field's even
  // size keeps end + 1 in range. For "-3", the bytes 2D 00 33 00 00 00 give end = 4.
  while (end < field.size() && (field[end] != 0 || field[end + 1] != 0))
    end += 2;
  if (end == field.size()) return "the text field holds no terminating NUL in its 1024 units";
  *unitsEnd = kSmallTextOffset + end;
  if (!platform::Utf16LeToUtf8(std::string_view(reinterpret_cast<const char*>(field.data()), end),
                               text)) {
    return "the text field is not valid UTF-16LE";
  }
  return "";
}

// A decimal integer of 32 bits, optionally negative: "12", "-3".
bool IsDecimalInt32(std::string_view text) {
  // The digit check rejects "", "-", "+1" and spaces, which from_chars might otherwise treat
  // differently; from_chars then refuses values out of range. "2147483648" fails, "-2147483648"
  // and "007" pass.
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The rules of a command the viewer sends; "" when the message keeps them.
std::string CheckUiPipeCommand(std::span<const uint8_t> message, std::string_view pipe) {
  if (pipe != "KRTPipeUI") {
    return "command 6 is served on KRTPipeUI, not on " + std::string(pipe);
  }
  if (message.size() != kLargeMessageBytes) {
    return "command 6 must be a large message (11688 bytes), not a " +
           std::string(MessageKindName(message.size())) + " one (" +
           std::to_string(message.size()) + " bytes)";
  }
  // Every byte from the end of the header to the message's end must be zero.
  return NonZeroReason(message, platform::kAgentMessageHeaderBytes, message.size());
}

std::string CheckSvcPipeCommand(std::span<const uint8_t> message, std::string_view pipe,
                                std::string* text) {
  if (pipe != "KRTPipeSvc") {
    return "command 19 is served on KRTPipeSvc, not on " + std::string(pipe);
  }
  if (message.size() != kSmallMessageBytes) {
    return "command 19 must be a small message (5004 bytes), not a " +
           std::string(MessageKindName(message.size())) + " one (" +
           std::to_string(message.size()) + " bytes)";
  }
  size_t unitsEnd = 0;
  if (std::string why = ReadTextField(message, text, &unitsEnd); !why.empty()) return why;
  if (!IsDecimalInt32(*text)) {
    return "the text " + Quoted(*text) + " is not a decimal integer of 32 bits";
  }
  // After the terminating NUL the field must be zero: anything else there is left-over memory.
  const size_t afterNul = unitsEnd + 2;
  const size_t at = FirstNonZero(message, afterNul, kSmallTextOffset + kSmallTextBytes);
  if (at != kSmallTextOffset + kSmallTextBytes) {
    return "the text field holds non-zero bytes after its terminating NUL (byte " +
           std::to_string(at) + ")";
  }
  // The second text and the 32-bit field, bytes 2952 to 5004, must be zero too; the reason names
  // the field of the first non-zero byte.
  return NonZeroReason(message, kSmallSecondTextOffset, kSmallMessageBytes);
}

}  // namespace

const PipeEndpoint* FindPipeByImage(std::string_view image) {
  // An exact, case-sensitive match against the three endpoints.
  for (const PipeEndpoint& pipe : kPipeEndpoints) {
    if (image == pipe.image) return &pipe;
  }
  return nullptr;
}

const PipeEndpoint* FindPipeByShortName(std::string_view shortName) {
  for (const PipeEndpoint& pipe : kPipeEndpoints) {
    if (shortName == pipe.shortName) return &pipe;
  }
  return nullptr;
}

// CheckPipeMessage relies on "" for every other size to reject a message's length.
const char* MessageKindName(size_t size) {
  switch (size) {
    case kHeaderOnlyMessageBytes:
      return "header only";
    case kSmallMessageBytes:
      return "small";
    case kLargeMessageBytes:
      return "large";
    default:
      return "";
  }
}

bool NonceMemory::Remember(std::string_view nonce, int64_t now) {
  // Drops entries older than now - 300 (at now = 1000, an entry from 699 goes and one from 700
  // stays), then the oldest until there is room. A nonce dropped for room is taken again. Expiry
  // from the front assumes calls come with non-decreasing `now`.
  while (!order_.empty() &&
         (order_.front().first < now - kNonceMemorySeconds || order_.size() >= maxEntries_)) {
    seen_.erase(order_.front().second);
    order_.pop_front();
  }
  std::string key(nonce);
  // A duplicate is refused without refreshing its remembered time.
  if (!seen_.insert(key).second) return false;
  order_.emplace_back(now, std::move(key));
  return true;
}

std::string CheckFramingRecord(std::span<const uint8_t> record, uint32_t* word) {
  if (record.size() != kFramingBytes) {
    return "a framing record of " + std::to_string(record.size()) + " bytes, not 4";
  }
  *word = platform::GetUint32LE(record, 0);
  if (*word != kFramingNoReply && *word != kFramingReply) {
    return "unknown framing word " + std::to_string(*word) + " (1: no reply, 2: reply)";
  }
  return "";
}

PipeVerdict CheckPipeMessage(std::span<const uint8_t> message, std::string_view pipe, int64_t now,
                             NonceMemory* nonces) {
  PipeVerdict verdict;
  // Returns a copy that keeps whatever command was already read.
  auto refuse = [&](std::string reason) {
    verdict.reason = std::move(reason);
    return verdict;
  };
  // Read before the size checks, so a refused message still reports its command when it is at
  // least a header long.
  if (message.size() >= platform::kAgentMessageHeaderBytes) {
    verdict.command =
        static_cast<int32_t>(platform::GetUint32LE(message, platform::kAgentMessageCommandOffset));
  }
  if (*MessageKindName(message.size()) == '\0') {
    return refuse("a message of " + std::to_string(message.size()) +
                  " bytes: messages are 904 (header only), 5004 (small) or 11688 (large) bytes");
  }
  // Safe to read: every accepted size is at least the 904-byte header.
  const uint32_t sizeField = platform::GetUint32LE(message, platform::kAgentMessageSizeOffset);
  if (sizeField != message.size()) {
    return refuse("the size field says " + std::to_string(sizeField) + " bytes, the message has " +
                  std::to_string(message.size()));
  }
  // agent-sim's own check of the header, not the viewer's (header_check.h).
  std::string nonce;
  // Read anew for each message and wiped right after use; when no key exists, a null pointer goes
  // to the header check, which then refuses.
  std::optional<MachineKey> machineKey = ReadMachineKey();
  const platform::AgentMessageCheck check =
      CheckMessageHeader(message, machineKey ? &*machineKey : nullptr, now, &nonce);
  if (machineKey) sodium_memzero(machineKey->data(), machineKey->size());
  if (check != platform::AgentMessageCheck::kValid) {
    return refuse(std::string("the header does not check out: ") +
                  platform::AgentMessageCheckText(check));
  }
  // Remembered only once the header checks out; a message later refused for its body has still
  // used up its nonce, so resending it counts as a replay.
  if (nonces && !nonces->Remember(nonce, now)) {
    return refuse("a replay: a message with this nonce arrived before");
  }

  std::string why;
  if (verdict.command == kUiPipeCommand) {
    why = CheckUiPipeCommand(message, pipe);
  } else if (verdict.command == kSvcPipeCommand) {
    why = CheckSvcPipeCommand(message, pipe, &verdict.text);
  } else if (message.size() == kSmallMessageBytes) {
    // Another command: its text is kept when it reads, and nothing is required of it.
    size_t unitsEnd = 0;
    // A small message with another command keeps its text when it decodes; an unreadable text is
    // cleared, not refused. Other sizes leave the text empty.
    if (!ReadTextField(message, &verdict.text, &unitsEnd).empty()) verdict.text.clear();
  }
  if (!why.empty()) return refuse(std::move(why));
  verdict.accepted = true;
  return verdict;
}

}  // namespace agent_sim
