// The hidden frame's messages: their wire form, their order, and finding a frame by its title.
#include "app/frame_wnd.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/test_util.h"

namespace {

// Runs the default main context until `done` or two seconds have passed.
template <typename Predicate>
bool Pump(Predicate done) {
  // Polls without blocking and sleeps briefly between turns, so a test that never gets its
  // messages fails after two seconds instead of hanging; the predicate is checked once more at the
  // end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return done();
}

class RecordingFrame : public CFrameWnd {
 public:
  struct Message {
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
  };
  std::vector<Message> received;

 protected:
  // Messages arrive on the thread that iterates the default context, the test's own, so the vector
  // is filled and read there without a lock.
  LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override {
    received.push_back({message, wParam, lParam});
    return 0;
  }
};

std::string UniqueTitle(const char* name) {
  // The process id in the title keeps endpoints of test runs that share a session apart.
  return std::string(name) + " " + std::to_string(::getpid());
}

TEST(WindowMessageTest, RegisteredNamesKeepOneNumber) {
  EXPECT_GE(UM_MSG_SEND_CMDLINE, 0xC000u);
  // Registering the same name again returns the number it already has.
  EXPECT_EQ(RegisterWindowMessage("Send CmdLine Survey Message"), UM_MSG_SEND_CMDLINE);
  EXPECT_NE(UM_MSG_SEND_CMDLINE, UM_MSG_CLEAR_THREAD);
  EXPECT_EQ(GetRegisteredMessageName(UM_MSG_CLEAR_THREAD), "Clear Thread Survey Message");
  // WM_CLOSE is a fixed number, not a registered one, so it has no name.
  EXPECT_EQ(GetRegisteredMessageName(WM_CLOSE), "");
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST(WindowMessageTest, DatagramsCarryRegisteredMessagesOnly) {
  EXPECT_EQ(MakeWindowDatagram(UM_MSG_SEND_CMDLINE, 1, 42), "Send CmdLine Survey Message\n1\n42");
  // A fixed message has no name to carry, so it has no wire form.
  EXPECT_EQ(MakeWindowDatagram(WM_CLOSE, 0, 0), "");

  struct Case {
    const char* bytes;
    bool valid;
    WPARAM wParam;
    LPARAM lParam;
  };
  // The rejected rows cover an unknown name, a missing field, an empty field, hex, a trailing
  // newline, a negative wParam (which is unsigned), a wParam too big for its type and empty input;
  // a negative lParam is accepted.
  const Case cases[] = {
      {"Send CmdLine Survey Message\n1\n42", true, 1, 42},
      {"Clear Thread Survey Message\n0\n0", true, 0, 0},
      {"Clear Thread Survey Message\n0\n-1", true, 0, -1},
      {"No Such Message\n0\n0", false, 0, 0},
      {"Clear Thread Survey Message\n0", false, 0, 0},
      {"Clear Thread Survey Message\n\n0", false, 0, 0},
      {"Clear Thread Survey Message\n0x10\n0", false, 0, 0},
      {"Clear Thread Survey Message\n1\n2\n", false, 0, 0},
      {"Clear Thread Survey Message\n-1\n0", false, 0, 0},
      {"Clear Thread Survey Message\n99999999999999999999999\n0", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t message = 0;
    // Set to 7 so a passing check proves the parser wrote the values.
    WPARAM wParam = 7;
    LPARAM lParam = 7;
    EXPECT_EQ(ParseWindowDatagram(c.bytes, &message, &wParam, &lParam), c.valid) << c.bytes;
    if (c.valid) {
      EXPECT_EQ(wParam, c.wParam) << c.bytes;
      EXPECT_EQ(lParam, c.lParam) << c.bytes;
    }
  }
  uint32_t message;
  WPARAM wParam;
  LPARAM lParam;
  // One byte over the datagram limit is refused even though every byte would otherwise be read.
  EXPECT_FALSE(
      ParseWindowDatagram(std::string(kMaxWindowDatagram + 1, 'x'), &message, &wParam, &lParam));
}

class FrameWindowTest : public ::testing::Test {
 protected:
  testutil::PlatformRootFixture root_;
};

TEST_F(FrameWindowTest, MessagesPostedFromManyThreadsArriveInTheirOrder) {
  RecordingFrame frame;
  ASSERT_TRUE(frame.Create(UniqueTitle("order")));
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&frame, t] {
      for (int i = 0; i < kEach; ++i)
        frame.PostMessage(UM_MSG_REFRESH_WINDOWS, t, i);
    });
  }
  for (auto& thread : threads)
    thread.join();
  ASSERT_TRUE(Pump([&] { return frame.received.size() == kThreads * kEach; }));
  // Starting at -1 makes each thread's first expected lParam 0.
  std::vector<LPARAM> last(kThreads, -1);
  for (const auto& m : frame.received) {
    // Only each thread's own order is checked; how the four threads interleave is free.
    EXPECT_EQ(m.lParam, last[m.wParam] + 1);
    last[m.wParam] = m.lParam;
  }
}

TEST_F(FrameWindowTest, AnotherLaunchFindsTheFrameByTitleAndPostsToIt) {
  const std::string title = UniqueTitle("find");
  // Before Create no endpoint is bound for the title.
  EXPECT_EQ(CFrameWnd::FindWindow(title), "");
  RecordingFrame frame;
  ASSERT_TRUE(frame.Create(title));
  const std::string window = CFrameWnd::FindWindow(title);
  ASSERT_NE(window, "");
  ASSERT_TRUE(CFrameWnd::PostMessageTo(window, UM_MSG_SEND_CMDLINE, 1, 321));
  ASSERT_TRUE(Pump([&] { return !frame.received.empty(); }));
  EXPECT_EQ(frame.received[0].message, UM_MSG_SEND_CMDLINE);
  EXPECT_EQ(frame.received[0].lParam, 321);

  // Renamed, the frame is found only by its new title.
  const std::string renamed = title + " renamed";
  ASSERT_TRUE(frame.SetWindowText(renamed));
  // The rename moves the endpoint, so the old title no longer finds it.
  EXPECT_EQ(CFrameWnd::FindWindow(title), "");
  EXPECT_NE(CFrameWnd::FindWindow(renamed), "");

  frame.DestroyWindow();
  EXPECT_FALSE(frame.IsWindow());
  EXPECT_EQ(CFrameWnd::FindWindow(renamed), "");
  // After DestroyWindow the queue takes nothing more.
  EXPECT_FALSE(frame.PostMessage(UM_MSG_CLEAR_THREAD, 0, 0));
}

TEST_F(FrameWindowTest, AnotherThreadHasTheEndpointGivenUpForATakeover) {
  // The pipe thread of a closing instance asks the main thread to give the name up and waits;
  // the next instance binds the name while the old frame still lives, and the old frame's end
  // leaves it alone.
  const std::string title = UniqueTitle("takeover");
  RecordingFrame old;
  ASSERT_TRUE(old.Create(title));
  bool released = false;
  std::thread pipeThread(
      [&] { released = old.ReleaseEndpointsAndWait(std::chrono::milliseconds(5000)); });
  // Blocking iterations let the main context run the release the other thread asked for; the loop
  // ends once the name is no longer found.
  while (CFrameWnd::FindWindow(title) != "")
    g_main_context_iteration(nullptr, TRUE);
  pipeThread.join();
  EXPECT_TRUE(released);
  EXPECT_TRUE(old.IsWindow()) << "the window stays until the program quits";
  RecordingFrame next;
  ASSERT_TRUE(next.Create(title));
  // The old frame's end must leave the endpoint that the new frame now holds bound under the same
  // title.
  old.DestroyWindow();
  const std::string window = CFrameWnd::FindWindow(title);
  ASSERT_NE(window, "") << "the old frame removed the new frame's endpoint";
  ASSERT_TRUE(CFrameWnd::PostMessageTo(window, UM_MSG_CLEAR_THREAD, 0, 0));
  ASSERT_TRUE(Pump([&] { return !next.received.empty(); }));
  // The message posted after the takeover reaches only the new frame.
  EXPECT_TRUE(old.received.empty());
}

TEST_F(FrameWindowTest, AMessageQueuedBeforeTheFrameWentIsDropped) {
  auto frame = std::make_unique<RecordingFrame>();
  ASSERT_TRUE(frame->Create(UniqueTitle("gone")));
  ASSERT_TRUE(frame->PostMessage(UM_MSG_CLEAR_THREAD, 0, 0));
  // The frame goes while its message is still queued; the iterations below must run the queued
  // call without touching the freed frame.
  frame.reset();
  // The queued call finds no frame and does nothing.
  for (int i = 0; i < 10; ++i)
    g_main_context_iteration(nullptr, FALSE);
}

}  // namespace
