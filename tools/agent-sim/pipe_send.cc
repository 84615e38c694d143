// agent-sim-pipe-send: sends one message to a pipe as the viewer would, or with one fault, for
// the test of agent-sim's pipe servers. Not installed.
//
//   agent-sim-pipe-send PIPE COMMAND [TEXT] [--framing N] [--size N] [--body-byte OFFSET]
//                       [--tamper] [--stale] [--twice] [--hold]
//
// PIPE is svc, ui, tray or a pipe's name. The message is stamped with the machine key of the
// platform root: a large one for command 6, a small one for 19, a header-only one otherwise,
// unless --size gives its length; TEXT goes into a small message's text field.
//   --framing N        the framing word (default 1)
//   --body-byte OFFSET sets that byte of the body to 1 before stamping
//   --tamper           flips a bit of the last byte after stamping
//   --stale            stamps it as sent two minutes ago
//   --twice            sends the same bytes twice on the connection
//   --hold             sends the framing word only, and waits for the server to close
// Prints "reply N" for each reply to framing 2, and "closed" when the server closed the
// connection first. Ends with 0 once it has sent, 1 when it cannot connect or stamp, 2 for
// wrong arguments.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/agent_message.h"
#include "platform/local_socket.h"
#include "platform/text.h"
#include "tools/agent-sim/pipe_message.h"

namespace {

using agent_sim::kLargeMessageBytes;
using agent_sim::kSmallMessageBytes;

constexpr auto kReplyWait = std::chrono::seconds(10);
constexpr int64_t kStaleSeconds = 120;

int Usage(const std::string& message) {
  std::fprintf(stderr,
               "agent-sim-pipe-send: %s\n"
               "usage: agent-sim-pipe-send PIPE COMMAND [TEXT] [--framing N] [--size N] "
               "[--body-byte OFFSET] [--tamper] [--stale] [--twice] [--hold]\n",
               message.c_str());
  return 2;
}

template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

std::string_view AsText(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Waits for what the server sends next: prints "reply N", or "closed" when it closed first.
void PrintAnswer(platform::LocalChannel& channel) {
  std::string record;
  const platform::ReceiveResult result = channel.Receive(64, kReplyWait, &record);
  if (result == platform::ReceiveResult::kData && record.size() >= 4) {
    std::printf("reply %u\n",
                platform::GetUint32LE({reinterpret_cast<const uint8_t*>(record.data()), 4}, 0));
  } else if (result == platform::ReceiveResult::kClosed) {
    std::printf("closed\n");
  } else {
    std::printf("no answer\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> operands;
  uint32_t framing = agent_sim::kFramingNoReply;
  size_t size = 0;
  size_t bodyByte = 0;
  bool tamper = false, stale = false, twice = false, hold = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--framing" && hasValue) {
      if (!ParseNumber(std::string_view(argv[++i]), &framing)) return Usage("bad --framing");
    } else if (arg == "--size" && hasValue) {
      if (!ParseNumber(std::string_view(argv[++i]), &size) ||
          size < platform::kAgentMessageHeaderBytes) {
        return Usage("--size needs a length of at least 904");
      }
    } else if (arg == "--body-byte" && hasValue) {
      if (!ParseNumber(std::string_view(argv[++i]), &bodyByte)) return Usage("bad --body-byte");
    } else if (arg == "--tamper") {
      tamper = true;
    } else if (arg == "--stale") {
      stale = true;
    } else if (arg == "--twice") {
      twice = true;
    } else if (arg == "--hold") {
      hold = true;
    } else if (arg.starts_with("--")) {
      return Usage("unknown option " + std::string(arg));
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() < 2 || operands.size() > 3) return Usage("PIPE and COMMAND are needed");
  const agent_sim::PipeEndpoint* endpoint = agent_sim::FindPipeByShortName(operands[0]);
  for (const agent_sim::PipeEndpoint& pipe : agent_sim::kPipeEndpoints) {
    if (operands[0] == pipe.name) endpoint = &pipe;
  }
  if (!endpoint) return Usage("unknown pipe " + std::string(operands[0]));
  int32_t command = 0;
  if (!ParseNumber(operands[1], &command)) return Usage("COMMAND must be a number");
  if (size == 0) {
    size = command == agent_sim::kUiPipeCommand    ? kLargeMessageBytes
           : command == agent_sim::kSvcPipeCommand ? kSmallMessageBytes
                                                   : agent_sim::kHeaderOnlyMessageBytes;
  }

  std::vector<uint8_t> message(size, 0);
  platform::PutUint32LE(message, platform::kAgentMessageCommandOffset,
                        static_cast<uint32_t>(command));
  if (operands.size() == 3) {
    std::string utf16;
    if (!platform::Utf8ToUtf16Le(operands[2], &utf16)) return Usage("TEXT is not UTF-8");
    if (size < agent_sim::kSmallTextOffset + utf16.size() + 2 ||
        utf16.size() + 2 > agent_sim::kSmallTextBytes) {
      return Usage("TEXT does not fit the message");
    }
    std::copy(utf16.begin(), utf16.end(), message.begin() + agent_sim::kSmallTextOffset);
  }
  if (bodyByte != 0) {
    if (bodyByte < platform::kAgentMessageHeaderBytes || bodyByte >= size) {
      return Usage("--body-byte must lie in the body");
    }
    message[bodyByte] = 1;
  }
  const int64_t now = std::time(nullptr);
  if (!platform::StampAgentMessage(message, stale ? now - kStaleSeconds : now)) {
    std::fprintf(stderr, "agent-sim-pipe-send: cannot stamp the message (no machine key?)\n");
    return 1;
  }
  if (tamper) message.back() ^= 1;

  const std::string path = platform::EndpointPath(agent_sim::kPipeFolder, endpoint->name);
  int error = 0;
  std::unique_ptr<platform::LocalChannel> channel =
      platform::LocalChannel::Connect(path, platform::SocketKind::kSeqPacket, &error);
  if (!channel) {
    std::fprintf(stderr, "agent-sim-pipe-send: cannot connect to %s: errno %d\n", path.c_str(),
                 error);
    return 1;
  }
  std::vector<uint8_t> word(agent_sim::kFramingBytes);
  platform::PutUint32LE(word, 0, framing);
  for (int round = 0; round < (twice ? 2 : 1); ++round) {
    if (!channel->Send(AsText(word))) {
      std::printf("closed\n");
      return 0;
    }
    if (hold) {
      PrintAnswer(*channel);
      return 0;
    }
    if (!channel->Send(AsText(message))) {
      std::printf("closed\n");
      return 0;
    }
    if (framing == agent_sim::kFramingReply) PrintAnswer(*channel);
  }
  return 0;
}
