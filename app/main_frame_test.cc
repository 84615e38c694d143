// The main frame's intake: the mailslot, the agent queue, and the multi-session pipe.
#include "app/main_frame.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/quorell_app.h"
#include "platform/local_socket.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "tests/test_util.h"

namespace {

// Two bytes per UTF-16 unit, so callers divide the size by 2 to count characters; a failed
// conversion fails the test through EXPECT but still returns what `out` holds.
std::string Utf16(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(platform::Utf8ToUtf16Le(utf8, &out));
  return out;
}

// The announced count caps the text in UTF-16 units, and the first NUL ends it sooner. For
// example, a count of 7 keeps "quorell", and "ab", NUL, "cd" with a count of 5 keeps "ab". Bytes
// 0x00 0xD8 read little-endian are the unit 0xD800, a high surrogate followed by 'a', so decoding
// fails.
TEST(MailslotMessageTest, TheAnnouncedCountAndTheFirstNulEndTheText) {
  struct Case {
    const char* what;
    std::string bytes;
    size_t count;
    bool ok;
    std::string text;
  };
  const std::string line = "quorell -cmd:show_user \"-svyid:가|B\"";
  // Every character of `line` takes one UTF-16 unit, so `chars` is also its character count.
  const size_t chars = Utf16(line).size() / 2;
  const Case cases[] = {
      {"whole, with its NUL", Utf16(line) + std::string(2, '\0'), chars, true, line},
      {"without a NUL", Utf16(line), chars, true, line},
      {"announced shorter", Utf16(line) + std::string(2, '\0'), 7, true, "quorell"},
      {"a NUL inside", Utf16("ab") + std::string(2, '\0') + Utf16("cd"), 5, true, "ab"},
      {"an odd byte at the end", Utf16("ab") + "x", 3, true, "ab"},
      {"a lone surrogate", std::string("\x00\xD8", 2) + Utf16("a"), 2, false, "before"},
  };
  for (const Case& c : cases) {
    // Preset so that a failing case can show the output is left as it was.
    std::string text = "before";
    EXPECT_EQ(CMainFrame::DecodeMailslotMessage(c.bytes, c.count, &text), c.ok) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
  }
}

// Publish writes a survey record into the source store as "<id>.dat". The period end defaults to a
// far-future time, and the hash is "h" followed by the id.
class MainFrameTest : public ::testing::Test {
 protected:
  void Publish(const std::string& id, const std::string& end = "2099-12-31 18:00:00.000") {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<survey survey_id=\"" + id + "\" hash=\"h" +
        id + "\"><period start=\"2026-01-01 09:00:00.000\" end=\"" + end +
        "\" /><show retake_survey=\"0\" /><title>T " + id + "</title></survey>";
    CSvyContents writer;
    // WriteStoreFile reports success as 1.
    ASSERT_EQ(
        writer.WriteStoreFile(platform::GetDataPath(platform::kPathSource, id + ".dat"), 1, text),
        1);
  }
  testutil::StoreFixture store_;
};

TEST_F(MainFrameTest, TheMailslotTakesOneAnnouncedCommandLine) {
  CMainFrame frame(nullptr);
  std::string text;
  // Before CreateMailslotW there is nothing to read, and the read reports false.
  EXPECT_FALSE(frame.ReadMailslot(4, &text));  // no mailslot yet
  ASSERT_TRUE(frame.CreateMailslotW());
  // A second create on an existing mailslot also succeeds.
  ASSERT_TRUE(frame.CreateMailslotW());  // once made, it stays
  const std::string line = "quorell -cmd:show_user -svyid:S1";
  std::string message;
  size_t chars = 0;
  ASSERT_TRUE(CQuorellApp::MakeMailslotMessage(line, &message, &chars));
  // Each unit takes 2 bytes and a 2-byte NUL follows. This line has 32 characters, so the message
  // is 66 bytes.
  EXPECT_EQ(message.size(), 2 * chars + 2);
  ASSERT_TRUE(platform::DatagramEndpoint::SendTo(CMainFrame::MailslotPath(), message));
  EXPECT_TRUE(frame.ReadMailslot(chars, &text));
  EXPECT_EQ(text, line);

  // A message longer than announced is dropped whole, never cut; nothing waiting reads nothing.
  ASSERT_TRUE(platform::DatagramEndpoint::SendTo(CMainFrame::MailslotPath(), message));
  text = "unchanged";
  // The datagram is longer than the count of chars - 5, so it is thrown away. The read still
  // reports true, and `text` stays as it was.
  EXPECT_TRUE(frame.ReadMailslot(chars - 5, &text));
  EXPECT_EQ(text, "unchanged");
  EXPECT_TRUE(frame.ReadMailslot(chars, &text));
  EXPECT_EQ(text, "unchanged");
  // An announced count of zero is refused with false, and so is one of 40000.
  EXPECT_FALSE(frame.ReadMailslot(0, &text));
  EXPECT_FALSE(frame.ReadMailslot(40000, &text));

  // A datagram larger than any command line is dropped as it is read: the forwards after it keep
  // their own command lines, in order.
  ASSERT_TRUE(platform::DatagramEndpoint::SendTo(CMainFrame::MailslotPath(),
                                                 std::string(2 * kMaxCommandLineChars + 100, 'x')));
  const std::string second = "quorell -cmd:show_user -svyid:S2";
  std::string secondMessage;
  size_t secondChars = 0;
  ASSERT_TRUE(CQuorellApp::MakeMailslotMessage(second, &secondMessage, &secondChars));
  // The oversized datagram sent above is still waiting ahead of these two.
  ASSERT_TRUE(platform::DatagramEndpoint::SendTo(CMainFrame::MailslotPath(), message));
  ASSERT_TRUE(platform::DatagramEndpoint::SendTo(CMainFrame::MailslotPath(), secondMessage));
  // The third argument is a process id. With this process's own id, the oversized datagram is
  // skipped and the two lines come back in the order sent.
  EXPECT_TRUE(frame.ReadMailslot(chars, &text, static_cast<uint32_t>(getpid())));
  EXPECT_EQ(text, line);
  EXPECT_TRUE(frame.ReadMailslot(secondChars, &text, static_cast<uint32_t>(getpid())));
  EXPECT_EQ(text, second);
  // A notice of another process finds none of this one's messages.
  ASSERT_TRUE(platform::DatagramEndpoint::SendTo(CMainFrame::MailslotPath(), message));
  text = "unchanged";
  // An id one past this process's id reports true but delivers nothing.
  EXPECT_TRUE(frame.ReadMailslot(chars, &text, static_cast<uint32_t>(getpid()) + 1));
  EXPECT_EQ(text, "unchanged");
}

// Only NEW (status never set) and RETAKE (status 2 with retake 1) are queued; each queued one
// raises the to-be count from 1 to 2. DONE (status 2), SENT (status 1), MISSING (not in the store)
// and a second NEW are refused.
TEST_F(MainFrameTest, TheAgentQueueTakesNewSurveysAndRetakesOnce) {
  for (const char* id : {"NEW", "DONE", "RETAKE", "SENT"})
    Publish(id);
  CMainFrame frame(nullptr);
  CSvyContents* contents = frame.GetContents();
  // ReadContentsDat reports 1 when it has read the listed ids.
  ASSERT_EQ(contents->ReadContentsDat({"NEW", "DONE", "RETAKE", "SENT"}), 1);
  ASSERT_TRUE(contents->Update("DONE", [](CSurvey& survey) { survey.SetStatus(2); }));
  ASSERT_TRUE(contents->Update("RETAKE", [](CSurvey& survey) {
    survey.SetStatus(2);
    survey.SetRetakeSurvey(1);
  }));
  ASSERT_TRUE(contents->Update("SENT", [](CSurvey& survey) { survey.SetStatus(1); }));
  struct Case {
    const char* id;
    bool queued;
    int toBeCount;
  };
  const Case cases[] = {
      {"NEW", true, 1},   {"DONE", false, 1},    {"RETAKE", true, 2},
      {"SENT", false, 2}, {"MISSING", false, 2}, {"NEW", false, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame.InsertNextDlgShowSvyId(c.id), c.queued) << c.id;
    EXPECT_EQ(frame.GetToBeCount(), c.toBeCount) << c.id;
  }
  {
    // The queue's items are read under its own lock; the queued entry keeps a copy of the survey's
    // end time.
    NextDlgQueue* queue = frame.GetNextDlgQueue();
    platform::MutexLock lock(&queue->lock);
    EXPECT_EQ(queue->items.at("NEW")->periodEnd, contents->GetSurvey("NEW")->GetEndTime());
  }
  // Only show commands make jobs; check_survey and no command are refused.
  EXPECT_FALSE(frame.CreateSurveyData(SVY_TYPE_CHECK_SURVEY, {"NEW"}));
  EXPECT_FALSE(frame.CreateSurveyData(SVY_TYPE_NONE, {"NEW"}));
  EXPECT_FALSE(frame.CreateSurveyData(SVY_TYPE_SHOW_USER, {}));
  // The history-detail command is accepted even for an id the store does not hold.
  EXPECT_TRUE(frame.CreateSurveyData(SVY_TYPE_SHOW_HIST_DETAIL, {"ANY"}));
}

TEST_F(MainFrameTest, TheCheckPassNeedsAnIndexWithSurveys) {
  CMainFrame frame(nullptr);
  // Nothing has been published here, and the check pass reports false.
  EXPECT_FALSE(frame.CheckSurvey(SVY_TYPE_CHECK_SURVEY, {"X"}));
}

// The multi-session pipe, served by this process.
class MultiSessionPipeTest : public ::testing::Test {
 protected:
  testutil::PlatformRootFixture root_;
  // The app is built with a show_user command line and no UI, so its pipe handler finds no main
  // frame.
  CQuorellApp app_{"quorell -cmd:show_user -svyid:A", nullptr};
};

// Each request ends with false and the reply "FALSE" for one of these reasons: no known command,
// no piece after the separator, a session piece that gives no usable number, or no frame to act
// on.
TEST_F(MultiSessionPipeTest, RequestsWithoutAFrameOrWithBadPiecesAreRefused) {
  const char* requests[] = {
      "",
      "HELLO",
      "QUORELLClose",
      "QUORELLClose|",
      "QUORELLClose|0",
      "QUORELLClose|abc",
      "QUORELLClose|7",  // no frame to close
      "QUORELLCheckExpire",
      "QUORELLCheckExpire|2",  // no frame to sweep
  };
  for (const char* request : requests) {
    std::string reply;
    EXPECT_FALSE(app_.OnPipeRequest_forMultiSession(nullptr, request, &reply)) << request;
    EXPECT_EQ(reply, "FALSE") << request;
  }
}

TEST_F(MultiSessionPipeTest, TheLaunchReadsTheInstancesReply) {
  const std::string mutex = "Global\\pipe-test";
  // Guards request_ between the serving thread's handler and the test thread's reads.
  std::mutex mutex_;
  int step = 0;
  std::string request_;
  auto lastRequest = [&] {
    std::lock_guard lock(mutex_);
    return request_;
  };
  CKRTPipeServer server;
  // Serve binds on its own thread, so this polls IsStarted every 5 ms for up to 10 s.
  auto listening = [&server] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.IsStarted() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return server.IsStarted();
  };
  ASSERT_TRUE(server.StartPipeServer(
      kMultiSessionPipe,
      [&](platform::LocalChannel*, const std::string& request, std::string* reply) {
        std::lock_guard lock(mutex_);
        request_ = request;
        const char* replies[] = {"TRUE", "false", "", ""};
        *reply = request.empty() ? "FALSE" : replies[step++ % 4];
        return true;
      }));
  ASSERT_TRUE(listening());
  EXPECT_TRUE(app_.SendPipeQuorellForMultiSession(mutex, "QUORELLClose|5"));
  EXPECT_EQ(lastRequest(), "QUORELLClose|5");
  EXPECT_FALSE(app_.SendPipeQuorellForMultiSession(mutex, "QUORELLClose|5"));
  // No reply: the instance let go when its mutex is gone, not while it still holds it.
  EXPECT_TRUE(app_.SendPipeQuorellForMultiSession(mutex, "QUORELLClose|5"));
  auto holder = platform::NamedMutex::Open(mutex);
  ASSERT_TRUE(holder && holder->TryLock());
  EXPECT_FALSE(app_.SendPipeQuorellForMultiSession(mutex, "QUORELLClose|5"));

  // A request over 1 KiB is refused whole: the handler sees nothing.
  EXPECT_FALSE(app_.SendPipeQuorellForMultiSession(mutex, std::string(2000, 'Q')));
  EXPECT_EQ(lastRequest(), "");
  EXPECT_TRUE(server.StopPipeServer());
  // With the server stopped, the connection cannot be made.
  EXPECT_FALSE(app_.SendPipeQuorellForMultiSession(mutex, "QUORELLClose|5"));
}

TEST_F(MultiSessionPipeTest, AServerTakesOverTheNameThatAnotherGivesUp) {
  // The old instance answers a close request after it gave the name up; the new one, started
  // while the old one still listened, takes the name within its bound.
  CKRTPipeServer old;
  CKRTPipeServer taker;
  std::atomic<bool> answered = false;
  ASSERT_TRUE(old.StartPipeServer(
      kMultiSessionPipe, [&](platform::LocalChannel*, const std::string&, std::string* reply) {
        // Gives the name up before answering, so the launch the answer reaches finds the name
        // free.
        old.ReleasePipe();
        *reply = "TRUE";
        answered = true;
        return true;
      }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!old.IsStarted() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(old.IsStarted());
  // The name is still bound by `old`, so the taker's Serve keeps retrying every 20 ms for up to
  // kPipeTakeoverWait.
  ASSERT_TRUE(taker.StartPipeServer(
      kMultiSessionPipe, [](platform::LocalChannel*, const std::string&, std::string* reply) {
        *reply = "FALSE";
        return true;
      }));
  // 100 ms is well inside the takeover window, so the taker is still retrying.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(taker.IsStarted()) << "the name is still the old server's";
  // `old` releases the name, then replies TRUE; the taker binds on a later retry.
  EXPECT_TRUE(app_.SendPipeQuorellForMultiSession("Global\\takeover", "QUORELLClose|5"));
  EXPECT_TRUE(answered);
  while (!taker.IsStarted() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(taker.IsStarted());
  // Stopping `old` does not remove the socket that `taker` now serves, so the next send reaches
  // the taker's "FALSE" reply.
  EXPECT_TRUE(old.StopPipeServer());
  // The old server's end left the new server's socket in place.
  EXPECT_FALSE(app_.SendPipeQuorellForMultiSession("Global\\takeover", "QUORELLClose|5"));
  EXPECT_TRUE(taker.StopPipeServer());
}

// Survey threads that the test holds open ("STAY") or that end slowly after saying so ("SLOW").
class ReapingTest : public MainFrameTest {
 protected:
  // STAY threads spin until release_ is set; every thread then announces its end and posts
  // UM_MSG_CLEAR_THREAD. SLOW goes on running for 300 ms after that post, so the frame sees it as
  // ended while it has not yet returned.
  class FakeThread : public CSurveyThread {
   public:
    FakeThread(CMainFrame* frame, ReapingTest* test) : frame_(frame), test_(test) {}
    // Joins with a 10 s bound so that no thread outlives the test members it reads.
    ~FakeThread() override { Join(std::chrono::seconds(10)); }
    bool StartThread(CSvyContents*, NextDlgQueue*, const std::string* id, eSvyType) override {
      id_ = *id;
      test_->started_.push_back(id_);  // the main thread starts them
      return CreateThread();
    }
    bool ActivateIfShowing(const std::string&) override { return false; }

   protected:
    uint32_t Run() override {
      // rfind at position 0 is a prefix test: STAY1 through STAY4 all match.
      if (id_.rfind("STAY", 0) == 0) {
        while (!test_->release_)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      AnnounceEnd();
      frame_->PostMessage(UM_MSG_CLEAR_THREAD, 0, 0);
      if (id_ == "SLOW") {
        test_->slowPosted_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      return 0;
    }

   private:
    CMainFrame* frame_;
    ReapingTest* test_;
    std::string id_;
  };
  // Hands out one FakeThread for each survey thread the frame asks for.
  class FakeUi : public CFrameUi {
   public:
    explicit FakeUi(ReapingTest* test) : test_(test) {}
    bool Initialize() override { return true; }
    std::unique_ptr<CSurveyThread> CreateSurveyThread(CMainFrame* frame) override {
      return std::make_unique<FakeThread>(frame, test_);
    }
    void ShowExpireNotice() override {}

   private:
    ReapingTest* test_;
  };

  // Atomic because survey threads read release_ and write slowPosted_ while the main thread does
  // the reverse.
  std::atomic<bool> release_{false};
  std::atomic<bool> slowPosted_{false};
  std::vector<std::string> started_;
  FakeUi ui_{this};
};

// The main thread runs every window: reaping survey threads never waits for one.
TEST_F(ReapingTest, ReapingNeverWaitsForARunningThreadAndTakesAnEndingOneSoon) {
  CMainFrame frame(&ui_);
  ASSERT_TRUE(frame.Create(""));
  ASSERT_TRUE(frame.StartSurveyDlg(SVY_TYPE_SHOW_USER, {"STAY1", "STAY2", "STAY3", "STAY4"}));
  ASSERT_TRUE(frame.StartSurveyDlg(SVY_TYPE_SHOW_USER, {"SLOW"}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!slowPosted_ && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // From here SLOW has posted its clear message but is still inside its 300 ms sleep.
  ASSERT_TRUE(slowPosted_);
  // Four running threads and one ending: a wait of any length per thread would show here.
  const auto start = std::chrono::steady_clock::now();
  // Four threads are still running and SLOW is still sleeping. A join of any length on any of them
  // would push this past 200 ms.
  frame.OnCheckThread(0, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(frame.UserDialogCount(), 5u) << "the slow one had not returned yet";
  // Once it has returned, the frame's second look takes it.
  while (frame.UserDialogCount() == 5 && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, /*may_block=*/FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(frame.UserDialogCount(), 4u);
  // Lets the STAY threads leave their loop so EndSurveyThreads can end them within its bound.
  release_ = true;
  EXPECT_TRUE(frame.EndSurveyThreads(std::chrono::seconds(10)));
  frame.DestroyWindow();
}

// A launch that forwards its command is answered before the sweep it asked for; its command, and
// any that comes while the sweep runs, waits for the sweep's end and then runs in its order.
TEST_F(ReapingTest, CommandsForwardedDuringASweepRunAfterItInTheirOrder) {
  CMainFrame frame(&ui_);
  ASSERT_TRUE(frame.Create(""));
  ASSERT_TRUE(frame.CreateMailslotW());
  // Does what a forwarding launch does: the datagram goes to the mailslot, then
  // UM_MSG_SEND_CMDLINE is posted carrying the unit count.
  auto forward = [&frame](const std::string& line) {
    std::string message;
    size_t chars = 0;
    ASSERT_TRUE(CQuorellApp::MakeMailslotMessage(line, &message, &chars));
    ASSERT_TRUE(platform::DatagramEndpoint::SendTo(CMainFrame::MailslotPath(), message));
    ASSERT_TRUE(frame.PostMessage(UM_MSG_SEND_CMDLINE, 1, static_cast<LPARAM>(chars)));
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto pumpUntil = [&deadline](const std::function<bool()>& done) {
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, /*may_block=*/FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  };

  // While the hold lasts, forwarded commands are counted as held and start nothing.
  frame.HoldCommandsForSweep();
  forward("quorell -cmd:show_user -svyid:STAY1");
  forward("quorell -cmd:show_user -svyid:STAY2");
  ASSERT_TRUE(pumpUntil([&] { return frame.HeldCommandCount() == 2; }));
  EXPECT_TRUE(started_.empty());
  // Ending the hold starts the held commands in the order they arrived.
  frame.EndSweepHold();
  ASSERT_TRUE(pumpUntil([&] { return started_.size() == 2; }));
  EXPECT_EQ(started_, (std::vector<std::string>{"STAY1", "STAY2"}));
  EXPECT_EQ(frame.HeldCommandCount(), 0u);
  // With no sweep running, a command runs as it comes.
  forward("quorell -cmd:show_user -svyid:STAY3");
  ASSERT_TRUE(pumpUntil([&] { return started_.size() == 3; }));

  release_ = true;
  EXPECT_TRUE(frame.EndSurveyThreads(std::chrono::seconds(10)));
  frame.DestroyWindow();
}

}  // namespace
