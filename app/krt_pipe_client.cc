/*
 * Builds fixed-size agent pipe messages and sends them over a sequenced-packet local socket to one
 * of three agent processes, optionally reading back a 32-bit result. KRTPipeClient::Init picks a
 * target's pipe and process names and connects through CPipeClient::Connect, which retries until a
 * deadline and keeps the channel only when its peer passes the peer check. SendPipe checks the
 * message size for its kind, reconnects when the channel is missing or its peer has gone, and
 * hands off to WriteAndUint32Ret. That sends a framing word and then the message as two packets;
 * any failure there closes the channel, so the next SendPipe connects afresh.
 */
#include "app/krt_pipe_client.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <span>
#include <thread>

#include "platform/agent_message.h"
#include "platform/local_socket.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

constexpr char kTag[] = "CommonClass";
constexpr char kPipeFolder[] = "pipe";
constexpr uint32_t kConnectTimeoutMs = 3000;
constexpr auto kConnectRetryPause = std::chrono::milliseconds(100);
constexpr auto kIoTimeout = std::chrono::milliseconds(5000);
// The first packet of every exchange: 1 tells the server not to answer, 2 tells it a 32-bit result
// is expected.
constexpr uint32_t kFramingNoReply = 1;
constexpr uint32_t kFramingReply = 2;
// A reply carries a 32-bit result; anything longer than this is not a reply of ours.
constexpr size_t kMaxReplyBytes = 64 * 1024;

struct Target {
  const char* pipe;
  const char* process;
};
// Init indexes this table with the target minus one, so the row order must follow the target
// constants from the svc target to the tray target.
constexpr Target kTargets[] = {
    {"KRTPipeSvc", "krtsvc"},
    {"KRTPipeUI", "krtui"},
    {"KRTPipeTray", "krttray"},
};

// Four bytes, little-endian: kFramingReply (2) becomes 02 00 00 00.
std::string FramingWord(uint32_t word) {
  std::string bytes(4, '\0');
  platform::PutUint32LE(std::span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()), 0, word);
  return bytes;
}

// A server we may talk to: the agent's services run as root; its processes in the user's session
// carry the agent's group.
bool IsAcceptableServer(const platform::PeerCredentials& server) {
  return platform::IsTrustedPeer(server);
}

}  // namespace

// 0 for any other kind.
size_t PipeMessageSize(int kind) {
  switch (kind) {
    case KRT_PIPE_MSG_SMALL:
      return kPipeSmallMessageBytes;
    case KRT_PIPE_MSG_LARGE:
      return kPipeLargeMessageBytes;
    case KRT_PIPE_MSG_HEADER:
      return kPipeHeaderMessageBytes;
    default:
      return 0;
  }
}

std::vector<uint8_t> MakeSmallPipeMessage(int32_t command, std::string_view text) {
  std::vector<uint8_t> message(kPipeSmallMessageBytes, 0);
  // The command starts as -1 (no command) and is then set.
  platform::PutUint32LE(message, platform::kAgentMessageCommandOffset, UINT32_MAX);
  platform::PutUint32LE(message, platform::kAgentMessageCommandOffset,
                        static_cast<uint32_t>(command));
  std::string utf16;
  // A failed conversion sends the message with empty text rather than failing.
  if (!platform::Utf8ToUtf16Le(text, &utf16)) utf16.clear();
  // The text area's last two bytes stay zero from the vector's fill and end the string.
  size_t bytes = std::min(utf16.size(), kPipeSmallTextBytes - 2);  // room for the NUL
  // Never end on the first half of a surrogate pair.
  if (bytes >= 2 && bytes < utf16.size()) {
    const auto last = static_cast<uint16_t>(static_cast<uint8_t>(utf16[bytes - 2]) |
                                            static_cast<uint8_t>(utf16[bytes - 1]) << 8);
    // Example: a cut that leaves the high surrogate 0xD83D as the last unit drops those two bytes,
    // so the text ends before the whole character.
    if (last >= 0xD800 && last <= 0xDBFF) bytes -= 2;
  }
  std::memcpy(message.data() + kPipeSmallTextOffset, utf16.data(), bytes);
  return message;
}

std::vector<uint8_t> MakeLargePipeMessage(int32_t command) {
  std::vector<uint8_t> message(kPipeLargeMessageBytes, 0);
  platform::PutUint32LE(message, platform::kAgentMessageCommandOffset,
                        static_cast<uint32_t>(command));
  return message;
}

bool StampPipeMessage(std::vector<uint8_t>* message) {
  // Stamped with the current Unix time in seconds.
  return platform::StampAgentMessage(*message, static_cast<int64_t>(std::time(nullptr)));
}

CPipeClient::CPipeClient() = default;
CPipeClient::~CPipeClient() = default;

void CPipeClient::Close() {
  pipe_.reset();
}

int CPipeClient::Connect(const std::string& name, uint32_t timeoutMs) {
  // An open channel counts as connected; no new connection is made.
  if (pipe_) return 1;
  const std::string path = platform::EndpointPath(kPipeFolder, name);
  if (path.empty()) return 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int error = 0;
  while (true) {
    std::unique_ptr<platform::LocalChannel> channel =
        platform::LocalChannel::Connect(path, platform::SocketKind::kSeqPacket, &error);
    if (channel) {
      // A refused peer ends the attempt at once with EACCES; there is no retry against the same
      // endpoint.
      if (IsAcceptableServer(channel->peer())) {
        pipe_ = std::move(channel);
        return 1;
      }
      WriteLog(kLogNormal, kTag,
               "[CPipeClient::Connect] %s is served by pid %u of uid %u, neither root nor this "
               "user: refused",
               path.c_str(), channel->peer().pid, channel->peer().uid);
      errno = EACCES;
      return 0;
    }
    // With kConnectTimeoutMs of 3000 and a 100 ms pause, attempts repeat about every 100 ms for up
    // to 3 s; the loop stops before a pause would overrun the deadline. errno then carries the
    // last connect error.
    if (std::chrono::steady_clock::now() + kConnectRetryPause > deadline) break;
    std::this_thread::sleep_for(kConnectRetryPause);
  }
  WriteLog(kLogDetail, kTag, "[CPipeClient::Connect] cannot connect to %s: %s", path.c_str(),
           std::strerror(error));
  errno = error;
  return 0;
}

int KRTPipeClient::Init(int target, int checkProcess) {
  pipeName_.clear();
  processName_.clear();
  if (target < KRT_PIPE_TARGET_SVC || target > KRT_PIPE_TARGET_TRAY) return 0;
  pipeName_ = kTargets[target - 1].pipe;
  processName_ = kTargets[target - 1].process;
  initialised_ = true;
  checkProcess_ = checkProcess;
  // Only the value 1 checks the process here, while SendPipe checks for any non-zero value.
  if (checkProcess_ == 1) {
    const int running = platform::IsRunningProcess(processName_) ? 1 : 0;
    if (!running) {
      WriteLog(kLogDetail, kTag, "[KRTPipeClient::Init] IsRunningProcess : [%s][%d]",
               processName_.c_str(), running);
      return running;
    }
  }
  const int connected = Connect(pipeName_, kConnectTimeoutMs);
  WriteLog(kLogNormal, kTag, "[KRTPipeClient::init] Connect : [%s][%d]", pipeName_.c_str(),
           connected);
  return connected;
}

int KRTPipeClient::SendPipe(int kind, const uint8_t* data, size_t size, uint32_t* result) {
  const size_t expected = PipeMessageSize(kind);
  if (!data || size != expected) {
    WriteLog(kLogNormal, kTag, "[KRTPipeClient::SendPipe] data fail [%d][%d]",
             static_cast<int>(expected), static_cast<int>(size));
    return 0;
  }
  if (checkProcess_) {
    const int running = platform::IsRunningProcess(processName_) ? 1 : 0;
    if (!running) {
      WriteLog(kLogNormal, kTag, "[KRTPipeClient::SendPipe] IsRunningProcess : [%s][%d]",
               processName_.c_str(), running);
      return running;
    }
  }
  // A server that went away since Init: connect afresh to the one that took its place.
  if (initialised_ && (!pipe_ || pipe_->IsPeerGone())) {
    Close();
    Connect(pipeName_, kConnectTimeoutMs);
  }
  if (!pipe_) return 0;
  const int outcome = WriteAndUint32Ret(data, size, result) ? 1 : 0;
  WriteLog(kLogNormal, kTag, "[KRTPipeClient::SendPipe] WriteAndUint32Ret Result : [%s][%d]",
           pipeName_.c_str(), outcome);
  return outcome;
}

bool KRTPipeClient::WriteAndUint32Ret(const uint8_t* data, size_t size, uint32_t* result) {
  // Both packets must go out; a half-sent exchange leaves the channel closed, not reused.
  if (!pipe_->Send(FramingWord(result ? kFramingReply : kFramingNoReply), kIoTimeout) ||
      !pipe_->Send(std::string_view(reinterpret_cast<const char*>(data), size), kIoTimeout)) {
    Close();
    return false;
  }
  // Without a result pointer the server was told not to reply, so nothing is read.
  if (!result) return true;
  std::string reply;
  // A reply shorter than four bytes fails; a longer one, up to kMaxReplyBytes, is accepted and
  // only its first four bytes are read as the little-endian result.
  if (pipe_->Receive(kMaxReplyBytes, kIoTimeout, &reply) != platform::ReceiveResult::kData ||
      reply.size() < 4) {
    Close();
    return false;
  }
  *result = platform::GetUint32LE(
      std::span(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()), 0);
  return true;
}
