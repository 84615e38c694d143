// The survey flow without a display: rendering a survey to its page through the installed
// converter library, choosing the next survey, and whole runs of the thread with a scripted user
// (tests/fake_survey_ui.h) against agent-sim as the agent and the server.
#include "app/survey_flow.h"

#include <cpprest/json.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/main_frame.h"
#include "app/svy_type.h"
#include "platform/file_util.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/root.h"
#include "store/survey.h"
#include "store/svy_contents.h"
#include "tests/agent_sim_process.h"
#include "tests/fake_survey_ui.h"
#include "tests/test_util.h"

namespace {

constexpr char kSource[] = R"(<?xml version="1.0" encoding="utf-8" ?>
<survey survey_id="S1" hash="h">
	<period start="2026-01-01 00:00:00.000" end="2099-12-31 18:00:00.000" />
	<show close_btn="1" />
	<title>Password rules</title>
	<question_list>
		<question_item question_id="1" score="10">
			<question>How long?</question>
			<example no="1" right="0">Eight</example>
			<example no="2" right="1">Twelve or more</example>
		</question_item>
	</question_list>
</survey>)";

class CreateSurveyHtmlTest : public ::testing::Test {
 protected:
  // The language tables of this source tree, where the agent keeps them: the first test that
  // needs a text loads them for the whole process.
  void SetUp() override {
    // The agent's native binary folder under the data root. Linking res into it gives text lookups
    // the language tables of the source tree, as the agent would find them next to its binaries.
    const std::string bin = platform::GetDataPath(platform::NativeBinPathKind());
    ASSERT_TRUE(platform::CreateDirectoryTree(bin));
    // std::filesystem::create_directory_symlink throws when the link path already exists, so this
    // relies on each test getting a data root of its own.
    std::filesystem::create_directory_symlink(QUORELL_SOURCE_DIR "/res", bin + "/res");
  }
  // Puts `library` into the install folder as the converter, mode 0755.
  void InstallConverter(const char* library) {
    // The converter's fixed name in the install folder, where CreateSurveyHtml looks for it on
    // each call. A test that installs nothing finds no library there.
    const std::string target =
        platform::GetDataPath(platform::kPathInstall, "libquorellcontentsconverter.so");
    ASSERT_TRUE(platform::CreateDirectoryTree(platform::DirName(target)));
    // A new file, never a rewrite of one that may be loaded (a library stays mapped).
    std::filesystem::remove(target);
    // copy_file with default options fails when the target exists, which is why the remove above
    // comes first. remove returns false without throwing when there was nothing to remove.
    std::filesystem::copy_file(library, target);
    // Writable by the owner only. The last case of NoPageWithoutATrustedConverter shows that a
    // world-writable mode makes the library refused.
    ASSERT_EQ(chmod(target.c_str(), 0755), 0);
  }
  // A record built in memory rather than read from the store: an id, the source and an end time,
  // but no temp save, so its page is rendered from the source document.
  CSurvey Survey() const {
    CSurvey survey;
    survey.SetSurveyId("S1");
    survey.SetSourceContent(kSource);
    int64_t end = 0;
    // The end is parsed from the same text as the source's period, so the record and its document
    // agree on when the survey ends.
    ParseSurveyTime("2099-12-31 18:00:00.000", &end);
    survey.SetEndTime(end);
    return survey;
  }
  testutil::StoreFixture store_;
};

TEST_F(CreateSurveyHtmlTest, RendersTheSourceOrTheSavedAnswers) {
  InstallConverter(QUORELL_CONVERTER_LIBRARY);
  CSurvey survey = Survey();
  std::string path;
  // An agent display of a record with nothing saved. The page path is set before the converter
  // runs, and the assertion here also requires that the converter wrote the page.
  ASSERT_TRUE(CUIThread::CreateSurveyHtml(&survey, &path, SVY_TYPE_SHOW_AGENT));
  EXPECT_EQ(path, platform::GetDataPath(platform::kPathHtml, "S1.html"));
  std::string page = testutil::ReadFile(path);
  EXPECT_NE(page.find("Password rules"), std::string::npos);
  // The right example exists in the source but is not checked, because nothing has been answered
  // or saved yet.
  EXPECT_EQ(page.find(R"(value="Twelve or more" checked>)"), std::string::npos)
      << "nothing answered yet";

  // Saved for later: the page comes from the temp document, with its answer checked, and it
  // replaces the earlier page.
  std::string saved = kSource;
  // 11 is the length of `score="10">`. The replacement adds answer="2", which names the example
  // numbered 2 ("Twelve or more") as the chosen one, with empty remarks.
  saved.replace(saved.find(R"(score="10">)"), 11, R"(score="10" answer="2" remarks_no="">)");
  // With a temp file named and temp content set, the record has answers saved for later, and
  // CreateSurveyHtml renders those in place of the source. The test never creates the named path.
  survey.SetTempFile("/somewhere/S1.dat");
  survey.SetTempContent(saved);
  // The path comes out the same as before (html/S1.html), so this render overwrites the page
  // written for the source.
  ASSERT_TRUE(CUIThread::CreateSurveyHtml(&survey, &path, SVY_TYPE_SHOW_AGENT));
  page = testutil::ReadFile(path);
  EXPECT_NE(page.find(R"(value="Twelve or more" checked>)"), std::string::npos);
}

// A page is rendered from a copy of the record while a sweep on
// another thread reloads the store and replaces the record's texts (run under ASan and TSan).
TEST_F(CreateSurveyHtmlTest, ARecordIsRenderedFromACopyWhileASweepReplacesItsTexts) {
  InstallConverter(QUORELL_CONVERTER_LIBRARY);
  CSvyContents contents;
  // The document has to be in the store's source folder before ReadContentsDat can index it.
  ASSERT_EQ(
      contents.WriteStoreFile(platform::GetDataPath(platform::kPathSource, "S1.dat"), 1, kSource),
      1);
  // Indexes only S1; exactly one record is expected to load.
  ASSERT_EQ(contents.ReadContentsDat({"S1"}), 1);
  ASSERT_TRUE(contents.GetSurvey("S1"));
  std::atomic<bool> done{false};
  // The sweep reloads the whole index (an empty id list) and deletes expired survey files, over
  // and over, until done is set. S1 ends in 2099, so it is never deleted, and every GetSurvey
  // below finds it.
  std::thread sweep([&] {
    while (!done) {
      contents.ReadContentsDat({});
      std::vector<CSurvey> expired;
      contents.DeleteExpireSurveyDat(&expired);
    }
  });
  // Thirty renders, each from a fresh copy, give the reloads many chances to overlap a converter
  // call.
  for (int n = 0; n < 30; ++n) {
    // GetSurvey hands back an optional copy. The converter reads strings owned by that copy, so
    // replacing the stored record's texts cannot free memory the render is still using.
    const std::optional<CSurvey> copy = contents.GetSurvey("S1");
    ASSERT_TRUE(copy);
    std::string path;
    EXPECT_TRUE(CUIThread::CreateSurveyHtml(&*copy, &path, SVY_TYPE_SHOW_AGENT));
  }
  // Set before join: the sweep loop only ends once it sees done.
  done = true;
  sweep.join();
}

TEST_F(CreateSurveyHtmlTest, RemainingTimeExceptInTheHistoryView) {
  InstallConverter(QUORELL_CONVERTER_LIBRARY);
  CSurvey survey = Survey();
  std::string path;
  // A user display carries the time left until the end in 2099. The history detail below renders
  // the document as stored, without that item.
  ASSERT_TRUE(CUIThread::CreateSurveyHtml(&survey, &path, SVY_TYPE_SHOW_USER));
  const std::string shown = testutil::ReadFile(path);
  // Writes to the same html/S1.html, which is why the first page was read into shown before this
  // call.
  ASSERT_TRUE(CUIThread::CreateSurveyHtml(&survey, &path, SVY_TYPE_SHOW_HIST_DETAIL));
  const std::string history = testutil::ReadFile(path);
  EXPECT_NE(shown.find(R"(class="meta-item remain")"), std::string::npos);
  EXPECT_EQ(history.find(R"(class="meta-item remain")"), std::string::npos)
      << "the document as stored";
}

TEST_F(CreateSurveyHtmlTest, NoPageWithoutATrustedConverter) {
  CSurvey survey = Survey();
  std::string path;
  // This fixture's root has no converter installed yet, so there is no library to load.
  EXPECT_FALSE(CUIThread::CreateSurveyHtml(&survey, &path, 1)) << "no library";
  // The path is filled in before the load fails, so a caller can still name or remove the page.
  EXPECT_EQ(path, platform::GetDataPath(platform::kPathHtml, "S1.html")) << "given before";

  // A library that loads but lacks the converter's export is refused too.
  InstallConverter(QUORELL_TEST_PLUGIN);  // a library without the export
  EXPECT_FALSE(CUIThread::CreateSurveyHtml(&survey, &path, 1));

  // The real library, reinstalled with mode 0755 and then widened to 0777, leaves the file's mode
  // as the only thing that can fail.
  InstallConverter(QUORELL_CONVERTER_LIBRARY);
  const std::string library =
      platform::GetDataPath(platform::kPathInstall, "libquorellcontentsconverter.so");
  ASSERT_EQ(chmod(library.c_str(), 0777), 0);  // anyone may replace it
  EXPECT_FALSE(CUIThread::CreateSurveyHtml(&survey, &path, 1));

  // A null survey gives no page.
  EXPECT_FALSE(CUIThread::CreateSurveyHtml(nullptr, &path, 1));
}

TEST(CreateSurveyHtmlNoInstallTest, NoInstallFolderNoPage) {
  testutil::TempDir empty;
  const std::string previous = platform::Root();
  // SetRootForTesting points every data path at an empty folder. EXPECT rather than ASSERT below
  // lets the test go on to restore the previous root even when a check fails.
  platform::SetRootForTesting(empty.path());  // no registry: no install folder
  CSurvey survey;
  survey.SetSurveyId("S1");
  std::string path = "untouched";
  // Without an install folder the call returns before it sets the path, unlike the missing-library
  // case earlier, where the path was given first.
  EXPECT_FALSE(CUIThread::CreateSurveyHtml(&survey, &path, 1));
  EXPECT_EQ(path, "untouched");
  platform::SetRootForTesting(previous);
}

// Choosing the next survey of the agent's queue.
class ShowSurveyTest : public ::testing::Test {
 protected:
  // Publishes a survey ending at `end` and queues it.
  void Queue(const std::string& id, const std::string& end, const std::string& master,
             const std::string& title, const std::string& show = "") {
    // A minimal survey without questions. Its master id groups expired surveys, the period end
    // decides both the queue order and expiry, and `show` carries attributes such as popup_survey.
    const std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<survey survey_id=\"" +
                             id + "\" hash=\"h\" survey_master_id=\"" + master +
                             "\"><period start=\"2026-01-01 00:00:00.000\" end=\"" + end +
                             "\" /><show " + show + " /><title>" + title + "</title></survey>";
    ASSERT_EQ(contents_.WriteStoreFile(platform::GetDataPath(platform::kPathSource, id + ".dat"), 1,
                                       text),
              1);
    // The return value is not checked here; the GetSurvey assertion next catches a record that did
    // not load.
    contents_.ReadContentsDat({id});
    const std::optional<CSurvey> survey = contents_.GetSurvey(id);
    ASSERT_TRUE(survey) << id;
    // Queue entries are written under the queue's own lock, the same lock the thread holds when it
    // reads and marks them.
    platform::MutexLock lock(&queue_.lock);
    // The entry is keyed by survey id and carries the record's start and end times. Its remaining
    // fields start at zero.
    queue_.items[id] = std::make_unique<NextDlgItem>(
        NextDlgItem{survey->GetStartTime(), survey->GetEndTime(), 0, 0});
  }
  // The language tables of this source tree, where the agent keeps them.
  void SetUp() override {
    const std::string bin = platform::GetDataPath(platform::NativeBinPathKind());
    ASSERT_TRUE(platform::CreateDirectoryTree(bin));
    std::filesystem::create_directory_symlink(QUORELL_SOURCE_DIR "/res", bin + "/res");
  }
  // Drains the queue through GetShowSurvey, checking that each pick is of kind 1 (the agent's
  // queue), and returns the ids in the order they were picked.
  std::vector<std::string> Order(CUIThread* thread) {
    std::vector<std::string> ids;
    std::string id;
    int kind = 0;
    while (thread->GetShowSurvey(&id, &kind)) {
      EXPECT_EQ(kind, 1);
      ids.push_back(id);
    }
    return ids;
  }
  // ToBeCount is kept on the queue and updated by GetShowSurvey, so it is read under the queue's
  // lock.
  int ToBeCount() {
    platform::MutexLock lock(&queue_.lock);
    return queue_.ToBeCount;
  }
  testutil::StoreFixture store_;
  CSvyContents contents_;
  NextDlgQueue queue_;
  testutil::FakeSurveyUi ui_;
};

TEST_F(ShowSurveyTest, TheAgentQueueGoesByPeriodEndThenId) {
  Queue("C", "2099-03-01 00:00:00.000", "m", "c");
  Queue("B", "2099-01-01 00:00:00.000", "m", "b");
  Queue("A", "2099-02-01 00:00:00.000", "m", "a");
  // B and D end at the same moment, so the id decides between them, and B comes first.
  Queue("D", "2099-01-01 00:00:00.000", "m", "d");  // ends with B; B comes first by id
  // A null frame means no message is posted when the thread runs.
  CUIThread thread(nullptr, &ui_);
  thread.Attach(&contents_, &queue_, nullptr, SVY_TYPE_SHOW_AGENT);
  // All four surveys are present, not skipped and not expired, so all four count.
  EXPECT_EQ(thread.CountPendingSurveys(), 4);
  std::string id;
  int kind = 0;
  ASSERT_TRUE(thread.GetShowSurvey(&id, &kind));
  EXPECT_EQ(id, "B");
  // Taking B marks it shown, leaving three to count: 4 − 1 = 3.
  EXPECT_EQ(ToBeCount(), 3);
  EXPECT_EQ(thread.CountPendingSurveys(), 3);
  // The rest follow by end date: D (January, after B on the id), then A (February), then C
  // (March).
  EXPECT_EQ(Order(&thread), (std::vector<std::string>{"D", "A", "C"}));
  EXPECT_EQ(ToBeCount(), 0);
  EXPECT_EQ(thread.CountPendingSurveys(), 0);
}

TEST_F(ShowSurveyTest, SkippedAndExpiredSurveysAreNotCountedButStillPicked) {
  Queue("LIVE", "2099-06-01 00:00:00.000", "m1", "Live");
  // popup_survey="0" makes the survey skipped for the agent, so it is never counted.
  Queue("NOPOP", "2099-01-01 00:00:00.000", "m1", "No popup", "popup_survey=\"0\"");
  // Three expired surveys under two master ids: two for "exam" and one for "audit".
  Queue("OLD1", "2020-01-01 00:00:00.000", "exam", "Exam week one, a long title indeed");
  Queue("OLD2", "2020-02-01 00:00:00.000", "exam", "Exam week two");
  Queue("OLD3", "2020-03-01 00:00:00.000", "audit", "Audit");
  CUIThread thread(nullptr, &ui_);
  thread.Attach(&contents_, &queue_, nullptr, SVY_TYPE_SHOW_AGENT);
  // Of the five, NOPOP is skipped and the three OLD surveys have expired, which leaves one.
  EXPECT_EQ(thread.CountPendingSurveys(), 1);  // LIVE only
  std::string id;
  int kind = 0;
  ASSERT_TRUE(thread.GetShowSurvey(&id, &kind));
  // The 2020-01-01 end is the earliest in the queue. GetShowSurvey picks by end alone, and the
  // pass that follows decides not to show it.
  EXPECT_EQ(id, "OLD1");      // picked by its end, though it will not be shown
  EXPECT_EQ(ToBeCount(), 0);  // one countable (LIVE), minus the one taken
  // "exam" keeps the first title met, OLD1's, and counts both of its expired surveys; "audit"
  // counts one.
  const CUIThread::ExpiredMap expected = {{"audit", {"Audit", 1}},
                                          {"exam", {"Exam week one, a long title indeed", 2}}};
  EXPECT_EQ(thread.GetExpiredMap(), expected);
  // Lines in master-id order, titles cut to the language's limit (11 for English).
  EXPECT_EQ(thread.BuildExpiredListText(), "\u2022 Audit (1)\n\u2022 Exam week o\u2026 (2)\n");
}

TEST_F(ShowSurveyTest, AUserThreadShowsItsOneSurvey) {
  CUIThread thread(nullptr, &ui_);
  const std::string only = "ONLY";
  // No queue and a single id, as a user command starts the thread.
  thread.Attach(&contents_, nullptr, &only, SVY_TYPE_SHOW_USER);
  std::string id;
  int kind = 0;
  ASSERT_TRUE(thread.GetShowSurvey(&id, &kind));
  EXPECT_EQ(id, "ONLY");
  EXPECT_EQ(kind, 2);
  // A user thread has exactly one survey, so the second call finds nothing.
  EXPECT_FALSE(thread.GetShowSurvey(&id, &kind));
  // Without a queue there is nothing pending to count.
  EXPECT_EQ(thread.CountPendingSurveys(), 0);
}

TEST(ScorePostedAnswersTest, EachRightAnswerAddsItsQuestionsScore) {
  const std::vector<RightAnswer> right = {
      {1, 2, 10, "Twelve or more"},
      {2, 1, 15, "very good"},
      {3, 1, 20, "C   code"}};  // as GetRightAnswers gives "C++ code"
  struct Case {
    const char* posted;
    int score;
    int right;
  };
  // The maximum is 10 + 15 + 20 = 45 in every case, because all three questions have a right
  // answer. Case one scores all three, with "+" read as a space and the hidden_action line adding
  // nothing. Case two shows the comparison ignores letter case, giving 10. The fourth takes the
  // later line for question 1, giving 10.
  const Case cases[] = {
      {"hidden_action=1\n1=Twelve or more\n2=very+good\n3=C++ code", 45, 3},  // "+" is a space
      {"1=twelve OR MORE", 10, 1},
      {"1=Eight\n2=bad", 0, 0},
      {"1=Eight\n1=Twelve or more", 10, 1},  // the last line of a name counts
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    // Static, so no thread or store is needed to score.
    const CUIThread::PostedScore score = CUIThread::ScorePostedAnswers(right, c.posted);
    EXPECT_EQ(score.score, c.score) << c.posted;
    EXPECT_EQ(score.right, c.right) << c.posted;
    EXPECT_EQ(score.maximum, 45) << "every question with a right answer";
    EXPECT_EQ(score.scored, 3);
  }
}

// Whole runs of the survey thread: a scripted user at the windows, agent-sim as the server.
class SurveyFlowTest : public CreateSurveyHtmlTest {
 protected:
  void SetUp() override {
    CreateSurveyHtmlTest::SetUp();
    // Every whole run installs the real converter, so each window gets a rendered page.
    InstallConverter(QUORELL_CONVERTER_LIBRARY);
    // A real main frame gives the thread somewhere to post its end message. TearDown destroys it.
    ASSERT_TRUE(frame_.Create(""));
  }
  void TearDown() override { frame_.DestroyWindow(); }

  // Serves the agent's API and its pipes (or, `down`, announces a port where nothing listens).
  void StartServer(bool down = false) {
    // The registering process is waited for and then dropped. No server_ is kept, so every request
    // from the flow fails to connect.
    if (down) {
      testutil::AgentSimProcess reg(store_.root(), {"register-port", "1"}, /*wait=*/true);
      return;
    }
    // Port 0 leaves the choice of port to the server. The database is kept under the test's root
    // so that Received can read it back afterwards.
    server_ = std::make_unique<testutil::AgentSimProcess>(
        store_.root(), std::vector<std::string>{"serve", "--port", "0", "--db", Db()});
    // Waiting until the server listens keeps the thread's first report from racing the server's
    // start.
    ASSERT_TRUE(server_->WaitListening());
  }
  std::string Db() const { return store_.root() + "/sim.sqlite"; }
  // What the server received: its list `name` ("shown_reports", "results").
  web::json::array Received(const char* name) const {
    // A separate agent-sim run prints what the server stored as JSON. at(name) throws when the
    // list is missing, which fails the test.
    testutil::AgentSimProcess results(store_.root(), {"results", "--db", Db()}, /*wait=*/true);
    return web::json::value::parse(results.output()).at(name).as_array();
  }

  // Publishes survey `id` (one question, 10 points, "Twelve or more" right) and loads it.
  void Publish(const std::string& id, const std::string& show,
               const std::string& end = "2099-12-31 18:00:00.000") {
    // The master id is "M" plus the id, so each published survey has a master of its own.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<survey survey_id=\"" + id +
        "\" hash=\"h\" survey_master_id=\"M" + id +
        "\"><period start=\"2026-01-01 00:00:00.000\""
        " end=\"" +
        end + "\" /><show " + show + " /><title>Rules " + id +
        "</title>"
        "<question_list><question_item question_id=\"1\" score=\"10\"><question>How long?"
        "</question><example no=\"1\" right=\"0\">Eight</example><example no=\"2\" right=\"1\">"
        "Twelve or more</example></question_item></question_list></survey>";
    ASSERT_EQ(contents_.WriteStoreFile(platform::GetDataPath(platform::kPathSource, id + ".dat"), 1,
                                       text),
              1);
    ASSERT_EQ(contents_.ReadContentsDat({id}), 1);
    ASSERT_TRUE(contents_.GetSurvey(id));
  }
  void Queue(const std::string& id) {
    const std::optional<CSurvey> survey = contents_.GetSurvey(id);
    ASSERT_TRUE(survey);
    platform::MutexLock lock(&queue_.lock);
    queue_.items[id] = std::make_unique<NextDlgItem>(
        NextDlgItem{survey->GetStartTime(), survey->GetEndTime(), 0, 0});
  }
  // Runs a thread for `type` (the agent's queue, or the survey `id`) with the scripted user `ui`
  // (the fixture's when null); waits for its end.
  void Run(eSvyType type, const std::string& id = "", testutil::FakeSurveyUi* ui = nullptr) {
    // The thread lives in this stack frame. thread_ lets WhileOpen callbacks reach it while it
    // runs, and it is cleared again before the thread is destroyed.
    CUIThread thread(&frame_, ui ? ui : &ui_);
    thread_ = &thread;
    // Only an agent display gets the queue, and an empty id passes no survey id.
    ASSERT_TRUE(thread.StartThread(&contents_, type == SVY_TYPE_SHOW_AGENT ? &queue_ : nullptr,
                                   id.empty() ? nullptr : &id, type));
    // The bound makes a flow that never ends fail the test instead of hanging it.
    ASSERT_TRUE(thread.Join(std::chrono::seconds(60))) << "the flow did not end";
    thread_ = nullptr;
  }
  CSurvey Record(const std::string& id) {
    const std::optional<CSurvey> survey = contents_.GetSurvey(id);
    EXPECT_TRUE(survey) << id;
    // An empty record stands in after the failed EXPECT, so the checks that follow still run.
    return survey.value_or(CSurvey());
  }
  void ClearQueue() {
    platform::MutexLock lock(&queue_.lock);
    queue_.items.clear();
  }
  int Shown(const std::string& id) {
    platform::MutexLock lock(&queue_.lock);
    // at throws for an id that is not queued.
    return queue_.items.at(id)->shown;
  }

  // Posted text that answers question 1 with its right example; the tests pair it with
  // ACTION_SUBMIT.
  static constexpr char kRight[] = "hidden_action=1\n1=Twelve or more";
  CMainFrame frame_{nullptr};
  CSvyContents contents_;
  NextDlgQueue queue_;
  testutil::FakeSurveyUi ui_;
  CUIThread* thread_ = nullptr;
  std::unique_ptr<testutil::AgentSimProcess> server_;
};

TEST_F(SurveyFlowTest, ASubmitIsScoredSentOnceConfirmedAndRetakenAtOnce) {
  StartServer();
  // These attributes turn off the close button, keep the window on top, show the score and allow
  // retakes; the first window's settings are checked against each below.
  Publish("S1", R"(close_btn="0" topmost="1" show_score="1" retake_survey="1")");
  // The script is consumed in the order the flow asks: submit the right answer, accept the result
  // box's retake, then close the retake window without answering.
  ui_.AnswerWindow(ACTION_SUBMIT, kRight);
  ui_.AnswerBox(IDOK, 1);  // Retake
  ui_.AnswerWindow(ACTION_NONE, "");
  Run(SVY_TYPE_SHOW_USER, "S1");

  const auto windows = ui_.Windows();
  ASSERT_EQ(windows.size(), 2u) << "the survey, then its retake";
  const SurveyWindowSpec& first = windows[0].spec;
  EXPECT_EQ(first.title, "Rules S1");
  EXPECT_FALSE(first.showCloseButton);
  EXPECT_TRUE(first.showTopMost);
  EXPECT_TRUE(first.showScore);
  EXPECT_TRUE(first.retake);
  EXPECT_EQ(first.svyType, SVY_TYPE_SHOW_USER);
  EXPECT_NE(windows[0].page.find("How long?"), std::string::npos);
  EXPECT_EQ(windows[1].spec.svyType, SVY_TYPE_SHOW_USER) << "a retake is a user display";
  // The page file is gone once its window has ended.
  EXPECT_FALSE(platform::IsRegularFile(first.htmlPath)) << "the page goes with its window";

  const auto boxes = ui_.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].type, 9) << "score and retake";
  EXPECT_TRUE(boxes[0].withScore);
  // One question worth 10, answered right, gives 10 of 10.
  EXPECT_EQ(boxes[0].score, 10);
  EXPECT_EQ(boxes[0].maximum, 10);
  EXPECT_EQ(boxes[0].right, 1);

  const CSurvey survey = Record("S1");
  // Confirmed only once the server took the answer. The answer document then sits in the answer
  // folder, and the record keeps no data uuid.
  EXPECT_EQ(survey.GetStatus(), kStatusConfirmed);
  EXPECT_EQ(survey.GetServerStatus(), kServerStatusReported);
  EXPECT_EQ(survey.GetAnswerFile(), platform::GetDataPath(platform::kPathAnswer, "S1.dat"));
  EXPECT_TRUE(platform::IsRegularFile(survey.GetAnswerFile()));
  EXPECT_TRUE(survey.GetDataUuid().empty());
  EXPECT_EQ(Received("results").size(), 1u);
  // Shown once: a confirmed survey that may be retaken is not reported again.
  EXPECT_EQ(Received("shown_reports").size(), 1u);
  EXPECT_GT(Received("pipe_messages").size(), 0u) << "the history's window is told to refresh";
}

TEST_F(SurveyFlowTest, SavedForLaterTheAnswersComeBackAndNothingIsSent) {
  StartServer();
  Publish("S1", R"(close_btn="1")");
  // Saved for later with an answer posted, and no result box follows.
  ui_.AnswerWindow(ACTION_TEMP_SAVE, "hidden_action=0\n1=Twelve or more");
  Run(SVY_TYPE_SHOW_USER, "S1");
  EXPECT_TRUE(ui_.Boxes().empty());
  CSurvey survey = Record("S1");
  EXPECT_EQ(survey.GetStatus(), kStatusNotAnswered);
  // The temp save exists on disk, although nothing was sent.
  EXPECT_TRUE(platform::IsRegularFile(survey.GetTempFile()));
  EXPECT_EQ(Received("results").size(), 0u);

  // The fixture's scripted user is reused, so the windows accumulate, and the second run's window
  // is at index 1.
  ui_.AnswerWindow(ACTION_NONE, "");
  Run(SVY_TYPE_SHOW_USER, "S1");
  const auto windows = ui_.Windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_NE(windows[1].page.find(R"(value="Twelve or more" checked>)"), std::string::npos)
      << "the saved answer is checked";
}

TEST_F(SurveyFlowTest, TheAgentsQueueOffersTheNextSurveyUntilTheUserDeclines) {
  StartServer();
  // Runs twice, once accepting the offer and once declining it. The queue is cleared and both
  // surveys are published again before each run.
  for (const int answer : {IDOK, IDCANCEL}) {
    SCOPED_TRACE(answer == IDOK ? "OK" : "Cancel");
    ClearQueue();
    Publish("A", "", "2099-01-01 00:00:00.000");
    Publish("B", "", "2099-02-01 00:00:00.000");
    // B is queued before A, but the end dates decide the order, so A is shown first.
    Queue("B");
    Queue("A");
    testutil::FakeSurveyUi ui;
    ui.AnswerWindow(ACTION_NONE, "");  // A, closed
    ui.AnswerBox(answer);              // the offer of B
    ASSERT_NO_FATAL_FAILURE(Run(SVY_TYPE_SHOW_AGENT, "", &ui));
    const auto windows = ui.Windows();
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows[0].spec.title, "Rules A") << "the one that ends first";
    ASSERT_EQ(ui.BoxTypes(), std::vector<int>{2});
    // When the offer comes, one survey is still waiting.
    EXPECT_EQ(ui.Boxes()[0].number, 1) << "one more waits";
    // Accepting shows B as a second window; declining ends the thread after A.
    EXPECT_EQ(windows.size(), answer == IDOK ? 2u : 1u);
    EXPECT_EQ(Shown("B"), answer == IDOK ? 1 : 0) << "declined: left as it was";
  }
}

// Surveys that are not shown, and the displays of the history.
TEST_F(SurveyFlowTest, WhatIsSkippedDroppedOrShownFromTheHistory) {
  StartServer();
  struct Case {
    const char* what;
    const char* show;
    const char* end;
    int status;
    eSvyType type;
    std::vector<int> boxes;
    bool window;
  };
  // Each case publishes S again, sets its status through Update, queues it and runs a display of
  // the case's type. It then checks which boxes and windows appeared.
  const Case cases[] = {
      {"not to pop up, for the agent",
       R"(popup_survey="0")",
       "2099-01-01 00:00:00.000",
       0,
       SVY_TYPE_SHOW_AGENT,
       {},
       false},
      {"confirmed, for the agent",
       "",
       "2099-01-01 00:00:00.000",
       2,
       SVY_TYPE_SHOW_AGENT,
       {},
       false},
      {"expired, for the agent", "", "2020-01-01 00:00:00.000", 0, SVY_TYPE_SHOW_AGENT, {3}, false},
      {"expired, inspected", "", "2020-01-01 00:00:00.000", 0, SVY_TYPE_SHOW_BY_INSPECT, {}, false},
      {"submitted, no retakes, for the user",
       "",
       "2099-01-01 00:00:00.000",
       1,
       SVY_TYPE_SHOW_USER,
       {},
       false},
      {"expired, in the history",
       "",
       "2020-01-01 00:00:00.000",
       2,
       SVY_TYPE_SHOW_HIST_DETAIL,
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearQueue();
    Publish("S", c.show, c.end);
    // The status is changed through the store's Update, the same way the flow changes records.
    contents_.Update("S", [&](CSurvey& survey) { survey.SetStatus(c.status); });
    Queue("S");
    testutil::FakeSurveyUi ui;
    ASSERT_NO_FATAL_FAILURE(Run(c.type, "S", &ui));
    EXPECT_EQ(ui.BoxTypes(), c.boxes);
    ASSERT_EQ(ui.Windows().size(), c.window ? 1u : 0u);
    if (c.window) {
      const auto windows = ui.Windows();  // a copy: the settings read below live in it
      const SurveyWindowSpec& spec = windows[0].spec;
      EXPECT_FALSE(spec.showScore);
      EXPECT_FALSE(spec.retake);
      EXPECT_FALSE(spec.pageShown) << "the history's view reports no display";
    }
    // Only the 2020 ends are expired. The history case opens its window and is left out of this
    // check.
    if (std::string(c.end) < "2026" && !c.window) {
      EXPECT_EQ(Record("S").GetStatus(), 0) << "an expired survey is unanswered again";
    }
  }
  EXPECT_EQ(Received("results").size(), 0u);
}

// The window's settings by the kind of display, and a process that a user command started.
TEST_F(SurveyFlowTest, TheWindowFollowsTheSurveyTheDisplayAndTheFirstCommand) {
  StartServer();
  struct Case {
    const char* what;
    eSvyType type;
    eSvyType firstCommand;
    bool closeButton, topMost, showScore, retake;
  };
  // The same show attributes in every case, so any difference comes from the display type and the
  // frame's first command. A process started by a user command gets a close button and is not kept
  // on top, even for the agent's display.
  const Case cases[] = {
      {"the agent's display", SVY_TYPE_SHOW_AGENT, SVY_TYPE_SHOW_AGENT, false, true, true, false},
      {"a retake from the history", SVY_TYPE_SHOW_HIST_RETAKE, SVY_TYPE_SHOW_AGENT, false, true,
       true, true},
      {"started by a user command", SVY_TYPE_SHOW_AGENT, SVY_TYPE_SHOW_USER, true, false, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearQueue();
    Publish("S", R"(close_btn="0" topmost="1" show_score="1" retake_survey="0")");
    Queue("S");
    // The frame's first command type is set before each run, so the window's settings for that run
    // can follow it.
    frame_.SetFirstCmdType(c.firstCommand);
    testutil::FakeSurveyUi ui;
    ASSERT_NO_FATAL_FAILURE(Run(c.type, "S", &ui));
    const auto windows = ui.Windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].spec.showCloseButton, c.closeButton);
    EXPECT_EQ(windows[0].spec.showTopMost, c.topMost);
    EXPECT_EQ(windows[0].spec.showScore, c.showScore);
    EXPECT_EQ(windows[0].spec.retake, c.retake);
    EXPECT_EQ(windows[0].spec.svyType, c.type);
  }
}

TEST_F(SurveyFlowTest, ASubmitTheServerDoesNotTakeIsSentAndConfirmedByTheCheckCommand) {
  // Nothing listens, so the submit cannot reach the server.
  StartServer(/*down=*/true);
  Publish("S1", R"(show_score="1")");
  ui_.AnswerWindow(ACTION_SUBMIT, kRight);
  Run(SVY_TYPE_SHOW_USER, "S1");
  EXPECT_EQ(ui_.BoxTypes(), std::vector<int>{7}) << "stored, so the user is not told otherwise";
  const CSurvey survey = Record("S1");
  EXPECT_EQ(survey.GetStatus(), kStatusSubmitted);
  EXPECT_FALSE(survey.GetDataUuid().empty()) << "a resend carries it";
  EXPECT_TRUE(survey.GetAnswerFile().empty());
  // On disk, for another process.
  CSvyContents reader;
  // A fresh store object reads the index from disk, which shows that the submitted status and data
  // uuid were written out and not only kept in memory.
  ASSERT_EQ(reader.ReadContentsDat({}), 1);
  EXPECT_EQ(reader.GetSurvey("S1")->GetDataUuid(), survey.GetDataUuid());

  // The check command sends it once the server is there, and confirms it by the window's rule:
  // the answer document is answer/<id>.dat, and the temp save stays named for the history.
  StartServer();
  // A second frame, never created, runs the check command against the same store and the now
  // running server.
  CMainFrame check(nullptr);
  ASSERT_TRUE(check.CheckSurvey(SVY_TYPE_CHECK_SURVEY, {}));
  CSvyContents after;
  ASSERT_EQ(after.ReadContentsDat({}), 1);
  const CSurvey confirmed = after.GetSurvey("S1").value_or(CSurvey());
  EXPECT_EQ(confirmed.GetStatus(), kStatusConfirmed);
  EXPECT_EQ(confirmed.GetAnswerFile(), platform::GetDataPath(platform::kPathAnswer, "S1.dat"));
  EXPECT_TRUE(platform::IsRegularFile(confirmed.GetAnswerFile()));
  EXPECT_TRUE(platform::IsRegularFile(confirmed.GetTempFile()));
  ASSERT_EQ(Received("results").size(), 1u);
  // The resend carries the data uuid the record kept, so the server can identify the answer as the
  // one first submitted.
  EXPECT_EQ(Received("results")[0].at("data_uuid").as_string(), survey.GetDataUuid());
}

// Another process keeps the store busy through the whole save: the user is told that the answers
// were not kept.
TEST_F(SurveyFlowTest, ASaveThatCannotBeWrittenIsReportedNotDropped) {
  StartServer();
  Publish("S1", "");
  ui_.AnswerWindow(ACTION_TEMP_SAVE, "hidden_action=0\n1=Twelve or more");
  std::unique_ptr<platform::NamedMutexGuard> busy;
  // The hook runs while the window is open. It takes the store's named mutex with no wait and
  // holds it past the save, so the save cannot get the store.
  ui_.WhileOpen([&busy](const SurveyWindowSpec&) {
    busy = std::make_unique<platform::NamedMutexGuard>("Global\\MUTEX_KRTSVYCONTENTSDAT",
                                                       std::chrono::seconds(0));
    ASSERT_TRUE(busy->locked());
  });
  Run(SVY_TYPE_SHOW_USER, "S1");
  // The only box is the one the failed save raises.
  EXPECT_EQ(ui_.BoxTypes(), std::vector<int>{11});
  // Released after the run, so the store is free again.
  busy.reset();
}

TEST_F(SurveyFlowTest, ASurveyThatEndsWhileOpenIsNotSent) {
  StartServer();
  Publish("S1", "");
  ui_.WhileOpen([this](const SurveyWindowSpec&) {
    // The end is moved a minute before the corrected clock's now while the window is open, so the
    // submit that follows finds the survey expired.
    contents_.Update("S1", [](CSurvey& survey) { survey.SetEndTime(GetCorrectedNow() - 60); });
  });
  ui_.AnswerWindow(ACTION_SUBMIT, kRight);
  Run(SVY_TYPE_SHOW_USER, "S1");
  EXPECT_EQ(ui_.BoxTypes(), std::vector<int>{4});
  const CSurvey survey = Record("S1");
  // The answer stays unanswered locally, the server status records the expiry, and the server
  // received nothing.
  EXPECT_EQ(survey.GetStatus(), kStatusNotAnswered);
  EXPECT_EQ(survey.GetServerStatus(), kServerStatusExpired);
  EXPECT_EQ(Received("results").size(), 0u);
}

TEST_F(SurveyFlowTest, ACommandForTheOpenSurveyRaisesItsWindow) {
  StartServer();
  Publish("S1", "");
  bool raised = false, other = true;
  ui_.WhileOpen([&](const SurveyWindowSpec&) {
    raised = thread_->ActivateIfShowing("s1");  // ids compare without case
    // A different id matches no open window and raises nothing.
    other = thread_->ActivateIfShowing("S2");
  });
  Run(SVY_TYPE_SHOW_USER, "S1");
  EXPECT_TRUE(raised);
  EXPECT_FALSE(other);
  ASSERT_EQ(ui_.Windows().size(), 1u);
  // Exactly one activation, from the call with the matching id.
  EXPECT_EQ(ui_.Windows()[0].activations, 1);
}

}  // namespace
