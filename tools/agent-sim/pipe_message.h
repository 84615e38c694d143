// The agent's pipes as agent-sim serves them: which process serves which pipe, how a connection
// frames its messages, and the checks every message must pass. Everything here is free of side
// effects except NonceMemory, which remembers what it was given; pipe_server.h does the sockets
// and the recording.
//
// A connection carries one or more messages, each as two records: a 4-byte framing word
// (little-endian uint32; 1: no reply, 2: the server answers one record whose first 4 bytes are
// a little-endian uint32, 1 accepted or 0 refused), then the message.
//
// A message is the 904-byte header of platform/agent_message.h and a body of its kind:
//
//   kind          bytes   body
//   header only     904   none
//   small          5004   904 text (2048 bytes: 1024 UTF-16LE units, NUL-terminated),
//                         2952 second text (2048), 5000 a 32-bit field
//   large         11688   904 (512), 1416 (8192), 9608 (512), 10120 (12), 10132 (4, padding),
//                         10136 and 10140 32-bit fields, 10144 (512), 10656 a 32-bit field,
//                         10660 (4, unnamed), 10664 (1024)
//
// The viewer sends two commands: 6 (a large message with an all-zero body, on KRTPipeUI) and 19
// (a small message on KRTPipeSvc whose text is a decimal integer, "-3" or "12", with nothing
// after its terminating NUL, a zero second text and a zero 32-bit field). Any other command is
// accepted on any pipe once its header checks out, without a look at its body.
//
// Thread safety: the functions may be called from any thread; a NonceMemory serves one thread at
// a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace agent_sim {

// One pipe and the process image that serves it.
struct PipeEndpoint {
  const char* name;       // the pipe's name: its socket is platform::EndpointPath("pipe", name)
  const char* image;      // the serving process's image name
  const char* shortName;  // how agent-sim's --pipes names it
};

inline constexpr PipeEndpoint kPipeEndpoints[] = {
    {"KRTPipeSvc", "krtsvc", "svc"},
    {"KRTPipeUI", "krtui", "ui"},
    {"KRTPipeTray", "krttray", "tray"},
};
inline constexpr char kPipeFolder[] = "pipe";

// The endpoint whose image name (or, for FindPipeByShortName, short name) is `name`; null when
// none is.
const PipeEndpoint* FindPipeByImage(std::string_view image);
const PipeEndpoint* FindPipeByShortName(std::string_view shortName);

inline constexpr size_t kFramingBytes = 4;
inline constexpr uint32_t kFramingNoReply = 1;
inline constexpr uint32_t kFramingReply = 2;
inline constexpr uint32_t kReplyRefused = 0;
inline constexpr uint32_t kReplyAccepted = 1;

inline constexpr size_t kHeaderOnlyMessageBytes = 904;
inline constexpr size_t kSmallMessageBytes = 5004;
inline constexpr size_t kLargeMessageBytes = 11688;

inline constexpr size_t kSmallTextOffset = 904;
inline constexpr size_t kSmallTextBytes = 2048;
inline constexpr size_t kSmallSecondTextOffset = 2952;
inline constexpr size_t kSmallValueOffset = 5000;

// The two commands the viewer sends, and where.
inline constexpr int32_t kUiPipeCommand = 6;    // a large message on KRTPipeUI
inline constexpr int32_t kSvcPipeCommand = 19;  // a small message on KRTPipeSvc

// How long a receiver remembers a message's nonce: longer than a send time stays acceptable
// (platform::kAgentMessageMaxSkewSeconds either way of the receiver's clock).
inline constexpr int64_t kNonceMemorySeconds = 300;

// The nonces of the messages a receiver took, so that the same bytes sent again are refused.
class NonceMemory {
 public:
  // True when `nonce` was not seen in the last kNonceMemorySeconds before `now`; it is then
  // remembered. False for a replay. Past `maxEntries` the oldest are forgotten.
  bool Remember(std::string_view nonce, int64_t now);
  size_t size() const { return seen_.size(); }
  void set_max_entries(size_t maxEntries) { maxEntries_ = maxEntries; }

 private:
  std::deque<std::pair<int64_t, std::string>> order_;  // arrival time, nonce; oldest first
  std::unordered_set<std::string> seen_;
  size_t maxEntries_ = 100000;
};

// The framing record of a message; "" when it holds a known word, else why it is refused.
std::string CheckFramingRecord(std::span<const uint8_t> record, uint32_t* word);

struct PipeVerdict {
  bool accepted = false;
  std::string reason;              // why it was refused; "" when accepted
  std::optional<int32_t> command;  // as the message says, when it is long enough to say
  std::string text;                // a small message's text, decoded; "" otherwise
};

// Checks one message that arrived on `pipe` (a pipe name) at `now` (seconds since the epoch):
// its length and size field, its header (CheckMessageHeader of header_check.h, agent-sim's own
// check, under the machine key that ReadMachineKey reads for each message), a replay of a nonce
// that `nonces` (may be null) remembers, and the command's place and body. A message that passes
// the header check is remembered in `nonces` whatever the rest says.
PipeVerdict CheckPipeMessage(std::span<const uint8_t> message, std::string_view pipe, int64_t now,
                             NonceMemory* nonces);

// The kind of a message of `size` bytes ("small", "large", "header only"), "" for another size.
const char* MessageKindName(size_t size);

}  // namespace agent_sim
