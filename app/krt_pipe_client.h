// The client of the agent's pipes: the viewer tells the agent service, the agent's user-interface
// process and its tray about events. It only sends.
//
// A pipe is a seqpacket socket "<run>/pipe/<name>" served by an agent process:
//
//   target 1  KRTPipeSvc   served by krtsvc   (the agent service)
//   target 2  KRTPipeUI    served by krtui    (the agent's user-interface process)
//   target 3  KRTPipeTray  served by krttray  (the tray)
//
// A message is a fixed-size record of one of three kinds (small 5004 bytes, large 11688, header
// only 904) that begins with the agent's message header (platform/agent_message.h). SendPipe
// writes a framing word first, as its own record: 1 for a message that wants no reply, 2 for one
// whose reply record carries a 32-bit result in its first four bytes.
//
// Callers build a message, stamp it (StampPipeMessage), then Init and SendPipe; a client serves
// one notice on one thread and closes its connection when it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class LocalChannel;
}

// Targets of Init.
inline constexpr int KRT_PIPE_TARGET_SVC = 1;
inline constexpr int KRT_PIPE_TARGET_UI = 2;
inline constexpr int KRT_PIPE_TARGET_TRAY = 3;

// Message kinds of SendPipe, and their sizes.
inline constexpr int KRT_PIPE_MSG_SMALL = 1;
inline constexpr int KRT_PIPE_MSG_LARGE = 2;
inline constexpr int KRT_PIPE_MSG_HEADER = 3;
inline constexpr size_t kPipeSmallMessageBytes = 5004;
inline constexpr size_t kPipeLargeMessageBytes = 11688;
inline constexpr size_t kPipeHeaderMessageBytes = 904;

// Commands the viewer sends.
inline constexpr int32_t KRT_PIPE_CMD_REFRESH_SURVEY_HIST = 6;  // large, to the UI process
inline constexpr int32_t KRT_PIPE_CMD_TIME_DIFFERENCE = 19;     // small, to the service

// The small message's text field: 1024 UTF-16 units at 904, NUL-terminated.
inline constexpr size_t kPipeSmallTextOffset = 904;
inline constexpr size_t kPipeSmallTextBytes = 2048;

// The size of a kind; 0 for an unknown kind.
size_t PipeMessageSize(int kind);

// A small message with `command` and `text` in its text field (cut to 1023 UTF-16 units without
// splitting a character); the rest zero.
std::vector<uint8_t> MakeSmallPipeMessage(int32_t command, std::string_view text);
// A large message with `command`; the rest zero.
std::vector<uint8_t> MakeLargePipeMessage(int32_t command);
// Stamps a message with the current time: signature, size and validation blocks. False (logged)
// when it cannot be stamped.
bool StampPipeMessage(std::vector<uint8_t>* message);

// The base: one connection to one pipe.
class CPipeClient {
 public:
  CPipeClient();
  virtual ~CPipeClient();
  CPipeClient(const CPipeClient&) = delete;
  CPipeClient& operator=(const CPipeClient&) = delete;

  // Connects to the pipe `name`, trying every 100 ms until `timeoutMs` has passed (0: one try).
  // Succeeds at once when already connected. The server must run as root (the agent's services)
  // or as this user; any other is refused. 1 connected, 0 not; errno holds the last try's error.
  int Connect(const std::string& name, uint32_t timeoutMs);
  bool IsConnected() const { return pipe_ != nullptr; }
  void Close();

 protected:
  std::unique_ptr<platform::LocalChannel> pipe_;
};

class KRTPipeClient : public CPipeClient {
 public:
  KRTPipeClient() = default;

  // Names the target's pipe and serving process and connects (3 s). With `checkProcess` 1 the
  // serving process must run. 1 ready; 0 for an unknown target, a serving process that does not
  // run, or no connection.
  int Init(int target, int checkProcess);

  // Sends a message of `kind`; `size` must be the kind's size. With `result` the server's reply
  // is awaited and its first 32 bits stored there. 1 sent, 0 not (logged).
  int SendPipe(int kind, const uint8_t* data, size_t size, uint32_t* result = nullptr);

  const std::string& GetPipeName() const { return pipeName_; }
  const std::string& GetProcessName() const { return processName_; }

 private:
  bool WriteAndUint32Ret(const uint8_t* data, size_t size, uint32_t* result);

  std::string pipeName_;
  std::string processName_;
  bool initialised_ = false;
  int checkProcess_ = 0;
};
