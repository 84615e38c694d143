/*
 * Tests the local socket layer: stream and sequenced-packet listeners and channels, datagram
 * endpoints, and the peer-trust check. Each socket test first builds a PlatformRootFixture and
 * names its endpoint through EndpointPath. It then drives both ends inside this one process, so
 * every peer credential it checks is this process's own. The tests cover delivery of bytes and
 * records, time-outs and cancellation, taking over stale socket files, dropping oversized
 * messages, and the permission bits of the files and folders that are made.
 */
#include "platform/local_socket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "platform/file_util.h"
#include "platform/root.h"
#include "platform/trust.h"
#include "tests/test_util.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

// Client and server share this process, so each side's peer pid is getpid, and the server sees the
// effective uid and gid.
TEST(LocalSocketTest, ConnectionCarriesBytesAndThePeer) {
  testutil::PlatformRootFixture root;
  const std::string path = EndpointPath("pipe", "KRTPipeQuorellForMultiSession");
  ASSERT_FALSE(path.empty());
  std::unique_ptr<LocalListener> listener = LocalListener::Listen(path, SocketKind::kStream);
  ASSERT_TRUE(listener);

  std::unique_ptr<LocalChannel> client = LocalChannel::Connect(path, SocketKind::kStream);
  ASSERT_TRUE(client);
  // The client has already connected, so the pending connection should be ready well within the
  // one-second wait.
  std::unique_ptr<LocalChannel> server = listener->Accept(milliseconds(1000));
  ASSERT_TRUE(server);
  EXPECT_EQ(server->peer().pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(client->peer().pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(server->peer().uid, static_cast<uint32_t>(geteuid()));
  EXPECT_EQ(server->peer().gid, static_cast<uint32_t>(getegid()));
  EXPECT_TRUE(server->peer().known);
  EXPECT_TRUE(client->peer().known);

  ASSERT_TRUE(client->Send("QUORELLClose|3"));
  std::string request;
  ASSERT_EQ(server->Receive(1024, milliseconds(1000), &request), ReceiveResult::kData);
  EXPECT_EQ(request, "QUORELLClose|3");
  ASSERT_TRUE(server->Send("FALSE"));
  std::string reply;
  ASSERT_EQ(client->Receive(256, milliseconds(1000), &reply), ReceiveResult::kData);
  EXPECT_EQ(reply, "FALSE");

  // Destroying the server channel closes its end, so the client's next Receive reports kClosed
  // instead of waiting out its second.
  server.reset();
  EXPECT_EQ(client->Receive(256, milliseconds(1000), &reply), ReceiveResult::kClosed);
  EXPECT_FALSE(client->Send("after close")) << "no SIGPIPE, just a failed send";
}

TEST(LocalSocketTest, SeqPacketKeepsRecordsAndRefusesOversizedOnes) {
  testutil::PlatformRootFixture root;
  const std::string path = EndpointPath("pipe", "KRTPipeSvc");
  std::unique_ptr<LocalListener> listener = LocalListener::Listen(path, SocketKind::kSeqPacket);
  ASSERT_TRUE(listener);
  std::unique_ptr<LocalChannel> client = LocalChannel::Connect(path, SocketKind::kSeqPacket);
  std::unique_ptr<LocalChannel> server = listener->Accept(milliseconds(1000));
  ASSERT_TRUE(client && server);
  ASSERT_TRUE(client->Send("first"));
  // This 2000-byte record exceeds the server's 1024-byte limit. kTooLarge on the second Receive
  // and "third" on the next show that it is dropped whole and that record boundaries are kept.
  ASSERT_TRUE(client->Send(std::string(2000, 'x')));
  ASSERT_TRUE(client->Send("third"));
  std::string record;
  EXPECT_EQ(server->Receive(1024, milliseconds(1000), &record), ReceiveResult::kData);
  EXPECT_EQ(record, "first");
  EXPECT_EQ(server->Receive(1024, milliseconds(1000), &record), ReceiveResult::kTooLarge);
  EXPECT_EQ(server->Receive(1024, milliseconds(1000), &record), ReceiveResult::kData);
  EXPECT_EQ(record, "third");
}

TEST(LocalSocketTest, WaitsEndByTimeOutOrCancel) {
  testutil::PlatformRootFixture root;
  std::unique_ptr<LocalListener> listener =
      LocalListener::Listen(EndpointPath("pipe", "KRTPipeUI"), SocketKind::kStream);
  ASSERT_TRUE(listener);
  ReceiveResult result;
  // With no client, a 20 ms Accept returns no channel and reports kTimeout through the
  // out-parameter.
  EXPECT_FALSE(listener->Accept(milliseconds(20), &result));
  EXPECT_EQ(result, ReceiveResult::kTimeout);

  // Accept with kWaitForever runs on another thread. Cancel from this thread after 30 ms must wake
  // it with kCancelled, and the five-second wait_for keeps the test from hanging if it never
  // wakes.
  auto waiting = std::async(std::launch::async, [&] {
    ReceiveResult r;
    listener->Accept(kWaitForever, &r);
    return r;
  });
  std::this_thread::sleep_for(milliseconds(30));
  listener->Cancel();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), ReceiveResult::kCancelled);
}

TEST(LocalSocketTest, StaleEndpointIsReplacedLiveOneIsNot) {
  testutil::PlatformRootFixture root;
  const std::string path = EndpointPath("pipe", "KRTPipeTray");
  {
    std::unique_ptr<LocalListener> first = LocalListener::Listen(path, SocketKind::kStream);
    ASSERT_TRUE(first);
    int error = 0;
    // A second Listen on a path a live listener serves fails and reports EADDRINUSE through the
    // error out-parameter.
    EXPECT_FALSE(LocalListener::Listen(path, SocketKind::kStream, &error));
    EXPECT_EQ(error, EADDRINUSE);
  }
  EXPECT_FALSE(PathExists(path)) << "a listener removes its file";
  // A file left behind by a dead server (a socket nobody serves) is taken over.
  {
    // The hard link keeps the socket file under another name when the endpoint ends. Renamed back,
    // it leaves a socket file at the path that nobody serves, which Listen must take over.
    std::unique_ptr<DatagramEndpoint> dead = DatagramEndpoint::Bind(path);
    ASSERT_TRUE(dead);
    ASSERT_EQ(link(path.c_str(), (path + ".kept").c_str()), 0);
  }
  ASSERT_EQ(rename((path + ".kept").c_str(), path.c_str()), 0);
  EXPECT_TRUE(LocalListener::Listen(path, SocketKind::kStream));

  // A regular file at the path is not replaced: Listen must fail there.
  testutil::WriteFile(path + "-regular", "not a socket");
  EXPECT_FALSE(LocalListener::Listen(path + "-regular", SocketKind::kStream));
}

TEST(DatagramTest, DeliversWholeMessagesWithTheSender) {
  testutil::PlatformRootFixture root;
  const std::string path = EndpointPath("mailslot", "Quorell_0");
  std::unique_ptr<DatagramEndpoint> mailslot = DatagramEndpoint::Bind(path);
  ASSERT_TRUE(mailslot);
  // 5000 bytes exceeds the 4096-byte limit of the first Receive below. The second message contains
  // NUL bytes, so it is built with an explicit length of 8 to keep them.
  ASSERT_TRUE(DatagramEndpoint::SendTo(path, std::string(5000, 'y')));
  ASSERT_TRUE(DatagramEndpoint::SendTo(path, std::string("c\0m\0d\0\0\0", 8)));

  std::string message;
  PeerCredentials sender;
  EXPECT_EQ(mailslot->Receive(4096, milliseconds(1000), &message, &sender),
            ReceiveResult::kTooLarge)
      << "a longer message is dropped whole, never cut";
  ASSERT_EQ(mailslot->Receive(4096, milliseconds(1000), &message, &sender), ReceiveResult::kData);
  EXPECT_EQ(message, std::string("c\0m\0d\0\0\0", 8));
  EXPECT_EQ(sender.pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(sender.uid, static_cast<uint32_t>(getuid()));
  EXPECT_TRUE(sender.known);
  // Both messages have been read, so a 10 ms Receive times out.
  EXPECT_EQ(mailslot->Receive(4096, milliseconds(10), &message, &sender), ReceiveResult::kTimeout);

  int error = 0;
  // Sending to a name no endpoint is bound to fails with ENOENT.
  EXPECT_FALSE(DatagramEndpoint::SendTo(EndpointPath("mailslot", "Quorell_9"), "x", &error));
  EXPECT_EQ(error, ENOENT);
}

TEST(PeerTest, TrustedByKernelCredentialsOnly) {
  const uint32_t me = static_cast<uint32_t>(geteuid());
  // other is me + 1, so it is always a uid different from this process's.
  const uint32_t other = me + 1;
  // No process behind the pid: a sender that has exited is judged by what the kernel recorded.
  struct Case {
    const char* what;
    std::optional<uint32_t> group;
    // Initialized in the order pid, uid, gid, known; every row uses pid 0.
    PeerCredentials peer;
    bool trusted;
  };
  // With a group set, a non-root peer passes only by its gid; without one, this user passes and
  // others do not. The same-user row inside a group is trusted only when the test runs as root,
  // where me is 0.
  const Case cases[] = {
      {"root", 4242, {0, 0, 0, true}, true},
      {"a process of the group", 4242, {0, 5000, 4242, true}, true},
      {"the same user outside the group", 4242, {0, me, 100, true}, me == 0},
      {"another user", 4242, {0, other, other, true}, false},
      {"no group: root", std::nullopt, {0, 0, 0, true}, true},
      {"no group: the same user", std::nullopt, {0, me, 100, true}, true},
      {"no group: another user with gid 4242", std::nullopt, {0, other, 4242, true}, false},
      // The kernel said nothing: the zeros look like root's and must not pass for them.
      {"credentials not known", 4242, {}, false},
      {"no group: credentials not known", std::nullopt, {}, false},
  };
  for (const Case& c : cases) {
    SetAgentGroupForTesting(c.group);
    EXPECT_EQ(IsTrustedPeer(c.peer), c.trusted) << c.what;
  }
  // The group set in the last case would otherwise stay in force for the tests that follow.
  SetAgentGroupForTesting(std::nullopt);
}

TEST(LocalSocketTest, AnEndpointRemovesOnlyItsOwnSocketFile) {
  testutil::PlatformRootFixture root;
  const std::string path = EndpointPath("pipe", "KRTPipeQuorellForMultiSession");
  std::unique_ptr<LocalListener> old = LocalListener::Listen(path, SocketKind::kSeqPacket);
  ASSERT_TRUE(old);
  // The name is taken over while the old endpoint still lives (its file removed by hand, as a
  // closing instance gives it up); the old endpoint's end must not remove the new file.
  ASSERT_EQ(unlink(path.c_str()), 0);
  std::unique_ptr<LocalListener> taker = LocalListener::Listen(path, SocketKind::kSeqPacket);
  ASSERT_TRUE(taker);
  // Destroying the old listener must leave the file the taker bound at the same path, and Connect
  // then reaches the taker.
  old.reset();
  EXPECT_TRUE(PathExists(path));
  EXPECT_TRUE(LocalChannel::Connect(path, SocketKind::kSeqPacket)) << "the new one still serves";

  const std::string slot = EndpointPath("mailslot", "Quorell_3");
  std::unique_ptr<DatagramEndpoint> oldSlot = DatagramEndpoint::Bind(slot);
  ASSERT_TRUE(oldSlot);
  // The same check for datagram endpoints: after the old slot is destroyed, SendTo still reaches
  // the new one.
  ASSERT_EQ(unlink(slot.c_str()), 0);
  std::unique_ptr<DatagramEndpoint> newSlot = DatagramEndpoint::Bind(slot);
  ASSERT_TRUE(newSlot);
  oldSlot.reset();
  EXPECT_TRUE(DatagramEndpoint::SendTo(slot, "x"));
}

TEST(LocalSocketTest, EndpointFilesAreTheGroupsOnly) {
  testutil::PlatformRootFixture root;
  const std::string path = EndpointPath("window", "0_Quorell");
  std::unique_ptr<DatagramEndpoint> window = DatagramEndpoint::Bind(path);
  ASSERT_TRUE(window);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The socket file must be 0660, its folder 02770 (setgid, so files made in it take the folder's
  // group), and the run directory 0750.
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  ASSERT_EQ(stat(DirName(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  ASSERT_EQ(stat(RunDirectory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

}  // namespace
}  // namespace platform
