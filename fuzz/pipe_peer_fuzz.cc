// Fuzzes the checks of agent-sim's pipe servers with what a peer may send. The first byte picks
// how the rest is read, the second the pipe:
//   0  the rest is one message, as received
//   1  the third byte is the length of a framing record (0 to 8) that the rest begins with; the
//      message follows it
//   2  a message stamped here under the fuzzing root's key, so that the checks past the header
//      are reached: the third byte picks its length (small, large, header only, or as long as
//      the input), the fourth is its send time's distance from now in seconds (signed); the rest
//      is the command and the body, from offset 900
// Stamped messages must pass the header check when their length and time are right, a second
// arrival must be refused as a replay, and what is accepted must keep its command's rules.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_root.h"
#include "platform/agent_message.h"
#include "tools/agent-sim/pipe_message.h"

namespace {

using agent_sim::PipeVerdict;

void Require(bool condition) {
  if (!condition) std::abort();
}

// What an accepted message must be, whatever else was fed.
void CheckAccepted(const PipeVerdict& verdict, std::span<const uint8_t> message,
                   const agent_sim::PipeEndpoint& pipe) {
  if (!verdict.accepted) {
    Require(!verdict.reason.empty());
    return;
  }
  Require(verdict.reason.empty() && verdict.command.has_value());
  Require(*agent_sim::MessageKindName(message.size()) != '\0');
  const auto body = message.subspan(platform::kAgentMessageHeaderBytes);
  if (*verdict.command == agent_sim::kUiPipeCommand) {
    Require(std::string_view(pipe.name) == "KRTPipeUI");
    Require(message.size() == agent_sim::kLargeMessageBytes);
    Require(std::all_of(body.begin(), body.end(), [](uint8_t byte) { return byte == 0; }));
  } else if (*verdict.command == agent_sim::kSvcPipeCommand) {
    Require(std::string_view(pipe.name) == "KRTPipeSvc");
    Require(message.size() == agent_sim::kSmallMessageBytes);
    int32_t value = 0;
    const std::string& text = verdict.text;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    Require(ec == std::errc() && end == text.data() + text.size() && !text.starts_with('+'));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureFuzzRoot();
  if (size < 2) return 0;
  const int mode = data[0] % 3;
  const agent_sim::PipeEndpoint& pipe = agent_sim::kPipeEndpoints[data[1] % 3];
  std::span<const uint8_t> rest(data + 2, size - 2);
  const int64_t now = std::time(nullptr);
  agent_sim::NonceMemory nonces;

  if (mode == 0) {
    CheckAccepted(agent_sim::CheckPipeMessage(rest, pipe.name, now, &nonces), rest, pipe);
    return 0;
  }
  if (mode == 1) {
    if (rest.empty()) return 0;
    const size_t framingBytes = std::min<size_t>(rest[0] % 9, rest.size() - 1);
    uint32_t word = 0;
    const std::string why = agent_sim::CheckFramingRecord(rest.subspan(1, framingBytes), &word);
    Require(why.empty() ==
            (framingBytes == agent_sim::kFramingBytes &&
             (word == agent_sim::kFramingNoReply || word == agent_sim::kFramingReply)));
    if (!why.empty()) return 0;
    const auto message = rest.subspan(1 + framingBytes);
    CheckAccepted(agent_sim::CheckPipeMessage(message, pipe.name, now, &nonces), message, pipe);
    return 0;
  }

  if (rest.size() < 2) return 0;
  const size_t lengths[] = {agent_sim::kSmallMessageBytes, agent_sim::kLargeMessageBytes,
                            agent_sim::kHeaderOnlyMessageBytes,
                            std::min(platform::kAgentMessageCommandOffset + rest.size() - 2,
                                     agent_sim::kLargeMessageBytes + 8)};
  const size_t length = std::max(lengths[rest[0] % 4], platform::kAgentMessageHeaderBytes);
  const int64_t skew = static_cast<int8_t>(rest[1]);
  const auto content = rest.subspan(2);
  std::vector<uint8_t> message(length, 0);
  std::copy_n(content.begin(),
              std::min(content.size(), length - platform::kAgentMessageCommandOffset),
              message.begin() + platform::kAgentMessageCommandOffset);
  Require(platform::StampAgentMessage(message, now + skew));

  const PipeVerdict first = agent_sim::CheckPipeMessage(message, pipe.name, now, &nonces);
  CheckAccepted(first, message, pipe);
  const bool rightLength = *agent_sim::MessageKindName(length) != '\0';
  const bool inTime = skew >= -platform::kAgentMessageMaxSkewSeconds &&
                      skew <= platform::kAgentMessageMaxSkewSeconds;
  const bool headerPassed = rightLength && inTime;
  if (headerPassed) {
    Require(!first.reason.starts_with("the header") && !first.reason.starts_with("a message of") &&
            !first.reason.starts_with("the size field"));
  } else if (rightLength) {
    Require(first.reason.find("send time too far from now") != std::string::npos);
  } else {
    Require(first.reason.starts_with("a message of"));
  }
  const PipeVerdict again = agent_sim::CheckPipeMessage(message, pipe.name, now, &nonces);
  Require(!again.accepted);
  if (headerPassed) Require(again.reason.starts_with("a replay"));
  return 0;
}
