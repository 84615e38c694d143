// The agent pipe client: the message bytes, the framing on the wire, the running-process check,
// and servers that go away or are not who they should be.
#include "app/krt_pipe_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <span>
#include <thread>

#include "app/check_survey_list.h"
#include "platform/agent_message.h"
#include "platform/file_util.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "platform/root.h"
#include "tests/test_util.h"

namespace {

using platform::LocalChannel;
using platform::LocalListener;
using platform::ReceiveResult;
using platform::SocketKind;
using std::chrono::milliseconds;

// Turns received wire bytes into a byte vector, so that they compare directly with a built
// message.
std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// What a message must hold outside its validation blocks: the signature, size and command, and
// the body given.
std::vector<uint8_t> ExpectedOutsideValidation(size_t size, int32_t command,
                                               const std::u16string& text = u"") {
  // The expected image is a zeroed buffer of the kind's size. The signature is in UTF-16LE (each
  // ASCII character at an even offset, its odd byte zero), the size is at 896 and the command at
  // 900, both little-endian, and the text is at 904 as UTF-16LE units. For the refresh message
  // this puts 11688 at 896 and 6 at 900.
  std::vector<uint8_t> bytes(size, 0);
  const std::string signature = "VALIDATIONDATA_SIGNATURE";
  for (size_t i = 0; i < signature.size(); ++i)
    bytes[2 * i] = static_cast<uint8_t>(signature[i]);
  platform::PutUint32LE(bytes, 896, static_cast<uint32_t>(size));
  platform::PutUint32LE(bytes, 900, static_cast<uint32_t>(command));
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[904 + 2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    bytes[904 + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  return bytes;
}

// Compares all bytes but the validation blocks (128..895), which CheckAgentMessage judges.
void ExpectLayout(const std::vector<uint8_t>& message, const std::vector<uint8_t>& expected) {
  // Offsets 128 to 895 depend on the stamp's time and key, so they are skipped here and left to
  // the CheckAgentMessage call below, run against the current time.
  ASSERT_EQ(message.size(), expected.size());
  for (size_t i = 0; i < message.size(); ++i) {
    if (i >= 128 && i < 896) continue;
    ASSERT_EQ(message[i], expected[i]) << "byte " << i;
  }
  EXPECT_EQ(platform::CheckAgentMessage(message, std::time(nullptr)),
            platform::AgentMessageCheck::kValid);
}

TEST(PipeMessageTest, RefreshAndTimeDifferenceMessagesAreByteExact) {
  testutil::StoreFixture store;
  std::vector<uint8_t> refresh = MakeLargePipeMessage(KRT_PIPE_CMD_REFRESH_SURVEY_HIST);
  ASSERT_TRUE(StampPipeMessage(&refresh));
  ExpectLayout(refresh, ExpectedOutsideValidation(11688, 6));

  std::vector<uint8_t> difference = MakeSmallPipeMessage(KRT_PIPE_CMD_TIME_DIFFERENCE, "-3600");
  ASSERT_TRUE(StampPipeMessage(&difference));
  ExpectLayout(difference, ExpectedOutsideValidation(5004, 19, u"-3600"));

  // A text longer than the field keeps 1023 units and its terminating NUL, and never ends on
  // half of a surrogate pair.
  std::string longText(1022, 'a');
  // 1022 'a' units plus a character that needs two UTF-16 units would fill units 1022 and 1023.
  // Only unit 1022 fits before the NUL at 1023, so the whole pair is dropped: unit 1021 is the
  // last 'a' and units 1022 and 1023 stay zero.
  longText += "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units at 1022 and 1023
  const std::vector<uint8_t> cut = MakeSmallPipeMessage(19, longText);
  EXPECT_EQ(cut[904 + 2 * 1021], 'a');
  for (size_t unit = 1022; unit < 1024; ++unit) {
    EXPECT_EQ(cut[904 + 2 * unit], 0);
    EXPECT_EQ(cut[904 + 2 * unit + 1], 0);
  }
}

TEST(PipeMessageTest, ValidationCatchesAlteredStaleAndForeignMessages) {
  testutil::StoreFixture store;
  const auto now = static_cast<int64_t>(std::time(nullptr));
  std::vector<uint8_t> message = MakeSmallPipeMessage(19, "5");
  // Stamping with an explicit time lets the checks below probe the edges of the accepted window.
  ASSERT_TRUE(platform::StampAgentMessage(message, now));
  using platform::AgentMessageCheck;
  // Valid exactly 60 seconds after the stamp and stale at 61, and stale 61 seconds before it as
  // well.
  EXPECT_EQ(platform::CheckAgentMessage(message, now + 60), AgentMessageCheck::kValid);
  EXPECT_EQ(platform::CheckAgentMessage(message, now + 61), AgentMessageCheck::kStale);
  EXPECT_EQ(platform::CheckAgentMessage(message, now - 61), AgentMessageCheck::kStale);

  std::vector<uint8_t> altered = message;
  // Byte 904 is the text's first unit; changing '5' to '6' leaves the layout intact but breaks the
  // code over the message.
  altered[904] = '6';
  EXPECT_EQ(platform::CheckAgentMessage(altered, now), AgentMessageCheck::kBadCode);
  altered = message;
  altered[900] = 6;  // another command
  EXPECT_EQ(platform::CheckAgentMessage(altered, now), AgentMessageCheck::kBadCode);
  // Dropping four bytes makes the length disagree with the size word at 896.
  std::vector<uint8_t> cutShort(message.begin(), message.end() - 4);
  EXPECT_EQ(platform::CheckAgentMessage(cutShort, now), AgentMessageCheck::kSizeMismatch);
  altered = message;
  altered[0] = 'X';
  EXPECT_EQ(platform::CheckAgentMessage(altered, now), AgentMessageCheck::kBadSignature);

  // Stamped under another machine's key: refused here.
  testutil::StoreFixture otherMachine;
  // The message bytes are unchanged; only the key in force differs.
  EXPECT_EQ(platform::CheckAgentMessage(message, now), AgentMessageCheck::kBadCode);
}

// A pipe server in a thread: accepts one connection and hands over what it received.
class PipeServer {
 public:
  // Listens on the endpoint path the client derives from the pipe name. A seqpacket socket keeps
  // each send one record, so the framing word and the message arrive apart.
  explicit PipeServer(const std::string& name)
      : listener_(
            LocalListener::Listen(platform::EndpointPath("pipe", name), SocketKind::kSeqPacket)) {}
  bool listening() const { return listener_ != nullptr; }
  std::unique_ptr<LocalChannel> Accept() { return listener_->Accept(milliseconds(3000)); }
  // Receives the framing word and the message of one send.
  static bool ReceiveSend(LocalChannel* channel, uint32_t* framing, std::string* message) {
    std::string word;
    // The framing word must be a record of exactly four bytes; any other size fails the read.
    if (channel->Receive(64, milliseconds(3000), &word) != ReceiveResult::kData ||
        word.size() != 4) {
      return false;
    }
    *framing =
        platform::GetUint32LE(std::span(reinterpret_cast<const uint8_t*>(word.data()), 4), 0);
    // The message is the next record; the 20000-byte limit is above the largest kind (11688).
    return channel->Receive(20000, milliseconds(3000), message) == ReceiveResult::kData;
  }
  // Dropping the listener makes the pipe vanish for the tests that need a server to go away.
  void Stop() { listener_.reset(); }

 private:
  std::unique_ptr<LocalListener> listener_;
};

TEST(KRTPipeClientTest, SendsWithBothFramings) {
  testutil::StoreFixture store;
  PipeServer server("KRTPipeSvc");
  ASSERT_TRUE(server.listening());
  std::vector<uint8_t> message = MakeSmallPipeMessage(19, "42");
  ASSERT_TRUE(StampPipeMessage(&message));

  // The server records every send until the client closes. It replies only to framing 2, because
  // only then does the client await a reply.
  auto received = std::async(std::launch::async, [&] {
    std::unique_ptr<LocalChannel> channel = server.Accept();
    std::vector<std::pair<uint32_t, std::string>> sends;
    uint32_t framing = 0;
    std::string bytes;
    while (channel && PipeServer::ReceiveSend(channel.get(), &framing, &bytes)) {
      sends.emplace_back(framing, bytes);
      // 0x2A little-endian is 42, the result the client must report.
      if (framing == 2) channel->Send(std::string("\x2A\0\0\0", 4));
    }
    return sends;
  });
  KRTPipeClient client;
  ASSERT_EQ(client.Init(KRT_PIPE_TARGET_SVC, 0), 1);
  // Without a result pointer the client sends framing 1 and waits for nothing.
  EXPECT_EQ(client.SendPipe(KRT_PIPE_MSG_SMALL, message.data(), message.size()), 1);
  uint32_t result = 0;
  EXPECT_EQ(client.SendPipe(KRT_PIPE_MSG_SMALL, message.data(), message.size(), &result), 1);
  EXPECT_EQ(result, 42u);
  // Closing makes the server's next receive fail, which ends its loop and completes the future.
  client.Close();

  const auto sends = received.get();
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].first, 1u);
  EXPECT_EQ(sends[1].first, 2u);
  EXPECT_EQ(Bytes(sends[0].second), message);
  EXPECT_EQ(Bytes(sends[1].second), message);
}

TEST(KRTPipeClientTest, RefusesWrongSizesAndUnknownTargets) {
  testutil::StoreFixture store;
  testutil::LogCapture log;
  KRTPipeClient client;
  // Target 7 is none of 1 to 3, so Init fails and names no pipe.
  EXPECT_EQ(client.Init(7, 0), 0);
  EXPECT_EQ(client.GetPipeName(), "");
  const std::vector<uint8_t> message = MakeLargePipeMessage(6);
  // An 11688-byte message passed as the header kind (904) is refused, and both sizes are logged.
  // Kind 9 is unknown, so its expected size is logged as 0.
  EXPECT_EQ(client.SendPipe(KRT_PIPE_MSG_HEADER, message.data(), message.size()), 0);
  EXPECT_EQ(client.SendPipe(9, message.data(), message.size()), 0);
  EXPECT_NE(log.Text().find("[KRTPipeClient::SendPipe] data fail [904][11688]"), std::string::npos);
  EXPECT_NE(log.Text().find("[KRTPipeClient::SendPipe] data fail [0][11688]"), std::string::npos);
}

// A process with a given image name: a copy of sleep(1) under that name.
class NamedProcess {
 public:
  NamedProcess(const testutil::TempDir& dir, const std::string& name) {
    const std::string path = dir.Join(name);
    // The copy gives the spawned process the image name under test, here krtui.
    std::filesystem::copy_file("/bin/sleep", path);
    std::string seconds = "30";
    char* argv[] = {const_cast<char*>(path.c_str()), seconds.data(), nullptr};
    // Sleeps for 30 s unless the destructor kills it first.
    posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ);
  }
  ~NamedProcess() {
    // Killed and reaped so that no process with the test's name outlives the test.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = 0;
};

TEST(KRTPipeClientTest, HistoryNoticeNeedsTheUserInterfaceProcess) {
  testutil::StoreFixture store;
  testutil::LogCapture log;
  PipeServer server("KRTPipeUI");
  ASSERT_TRUE(server.listening());

  // The pipe is there but krtui does not run: nothing is sent. (Other tests run agent-sim, whose
  // krtui ends with it.)
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits up to 30 s for a krtui left by other tests to end, and skips if one still runs, since
  // the first half needs none.
  while (platform::IsRunningProcess("krtui") && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  if (platform::IsRunningProcess("krtui")) GTEST_SKIP() << "a krtui process runs on this machine";
  // The pipe server listens, yet the process check in Init fails first, and the call returns 0.
  EXPECT_EQ(CCheckSurveyList().SendPipeRefreshSurveyHistUI(), 0);
  EXPECT_NE(log.Text().find("[KRTPipeClient::Init] IsRunningProcess : [krtui][0]"),
            std::string::npos);
  EXPECT_NE(log.Text().find("[info] SendPipeRefreshSurveyHistUI Result (0)"), std::string::npos);

  testutil::TempDir bin;
  NamedProcess krtui(bin, "krtui");
  // The accept is started before the send, so the client's connect meets a waiting server.
  auto received = std::async(std::launch::async, [&] {
    std::unique_ptr<LocalChannel> channel = server.Accept();
    uint32_t framing = 0;
    std::string bytes;
    if (!channel || !PipeServer::ReceiveSend(channel.get(), &framing, &bytes)) bytes.clear();
    return bytes;
  });
  // Waits up to 1 s (100 × 10 ms) until the spawned process shows as running.
  for (int i = 0; i < 100 && !platform::IsRunningProcess("krtui"); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(CCheckSurveyList().SendPipeRefreshSurveyHistUI(), 1);
  const std::string bytes = received.get();
  ExpectLayout(Bytes(bytes), ExpectedOutsideValidation(11688, 6));
}

TEST(KRTPipeClientTest, AServerThatGoesAway) {
  testutil::StoreFixture store;
  const std::vector<uint8_t> message = [] {
    std::vector<uint8_t> bytes = MakeSmallPipeMessage(19, "1");
    StampPipeMessage(&bytes);
    return bytes;
  }();

  {
    // It takes the message but closes instead of replying.
    PipeServer server("KRTPipeSvc");
    auto served = std::async(std::launch::async, [&] {
      std::unique_ptr<LocalChannel> channel = server.Accept();
      uint32_t framing = 0;
      std::string bytes;
      // The server reads one send and returns, which closes its channel without a reply.
      return channel && PipeServer::ReceiveSend(channel.get(), &framing, &bytes);
    });
    KRTPipeClient client;
    ASSERT_EQ(client.Init(KRT_PIPE_TARGET_SVC, 0), 1);
    uint32_t result = 7;
    // Framing 2 awaits a reply; the closed connection makes the send fail and leaves the result at
    // 7.
    EXPECT_EQ(client.SendPipe(KRT_PIPE_MSG_SMALL, message.data(), message.size(), &result), 0);
    EXPECT_EQ(result, 7u);
    EXPECT_TRUE(served.get());
  }
  {
    // It closes the connection and another server takes its place: the client connects anew.
    auto first = std::make_unique<PipeServer>("KRTPipeSvc");
    KRTPipeClient client;
    ASSERT_EQ(client.Init(KRT_PIPE_TARGET_SVC, 0), 1);
    // The first server accepts the client's connection and closes it at once; then its listener
    // goes and a second one binds the same name.
    first->Accept().reset();
    first.reset();
    PipeServer second("KRTPipeSvc");
    auto served = std::async(std::launch::async, [&] {
      std::unique_ptr<LocalChannel> channel = second.Accept();
      uint32_t framing = 0;
      std::string bytes;
      return channel && PipeServer::ReceiveSend(channel.get(), &framing, &bytes) &&
             Bytes(bytes) == message;
    });
    // The old connection is found closed, the client connects to the second server, and the
    // message arrives intact.
    EXPECT_EQ(client.SendPipe(KRT_PIPE_MSG_SMALL, message.data(), message.size()), 1);
    EXPECT_TRUE(served.get());
  }
  {
    // It is gone for good: the send fails once the connect time-out has passed.
    auto server = std::make_unique<PipeServer>("KRTPipeSvc");
    KRTPipeClient client;
    ASSERT_EQ(client.Init(KRT_PIPE_TARGET_SVC, 0), 1);
    // As before, the connection is closed and the listener dropped, but no server takes the name,
    // so the send returns 0.
    server->Accept().reset();
    server.reset();
    EXPECT_EQ(client.SendPipe(KRT_PIPE_MSG_SMALL, message.data(), message.size()), 0);
  }
}

TEST(KRTPipeClientTest, NoServerMeansNoConnectionAfterTheTimeOut) {
  testutil::StoreFixture store;
  CPipeClient client;
  const auto start = std::chrono::steady_clock::now();
  // Timeout 0 is a single try. A timeout of 300 tries every 100 ms until it has passed, so the two
  // calls take at least about 200 ms and far less than 2 s.
  EXPECT_EQ(client.Connect("KRTPipeTray", 0), 0);
  EXPECT_EQ(client.Connect("KRTPipeTray", 300), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(200));
  EXPECT_LT(waited, milliseconds(2000));
}

TEST(KRTPipeClientTest, RefusesAServerOfAnotherUser) {
  // Root is needed so that a child can drop to uid and gid 65534.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  testutil::StoreFixture store;
  testutil::LogCapture log;
  ASSERT_EQ(chmod(store.root().c_str(), 0755), 0);
  const std::string path = platform::EndpointPath("pipe", "KRTPipeSvc");
  // A machine whose run directory was opened to everyone by hand: the folder no longer keeps a
  // stranger from binding the name first, and the client's own check must.
  ASSERT_EQ(chmod(platform::RunDirectory().c_str(), 0755), 0);
  // A sticky, world-writable folder lets the unprivileged child bind the pipe's name.
  ASSERT_EQ(chmod(platform::DirName(path).c_str(), 01777), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Only system calls in the child: it listens as "nobody" until killed.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    // The group is dropped before the user, since after setuid the process could no longer change
    // its group. The outcome goes back through the pipe as '1' or '0'.
    const bool ok = setgid(65534) == 0 && setuid(65534) == 0 && fd >= 0 &&
                    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    listen(fd, 4) == 0;
    (void)!write(ready[1], ok ? "1" : "0", 1);
    // The child keeps the socket listening until the parent kills it.
    pause();
    _exit(0);
  }
  close(ready[1]);
  char state = 0;
  // Blocks until the child has bound and listens, or has reported failure.
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  close(ready[0]);
  EXPECT_EQ(state, '1');
  CPipeClient client;
  // The socket exists and accepts, yet Connect refuses it, because its peer runs as 65534, neither
  // root nor the caller.
  EXPECT_EQ(client.Connect("KRTPipeSvc", 0), 0);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // The socket file outlives its process, so it is removed to let later tests bind the name.
  unlink(path.c_str());
  EXPECT_NE(log.Text().find("neither root nor this user: refused"), std::string::npos);
}

}  // namespace
