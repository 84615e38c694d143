// Rendering a survey to its page through the installed converter library.
#include "ui/ui_thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/main_frame.h"
#include "app/svy_type.h"
#include "platform/file_util.h"
#include "platform/paths.h"
#include "platform/root.h"
#include "store/survey.h"
#include "store/svy_contents.h"
#include "tests/test_util.h"

namespace {

// Tests cover three parts of CUIThread: rendering a survey page through a converter library,
// picking the next survey from the agent's queue, and scoring posted answers. The rendering tests
// install a converter library into the install folder, call the static CreateSurveyHtml and read
// back the page it wrote under the html folder. The queue tests write survey files into the store,
// load them into a CSvyContents and list them in a NextDlgQueue. They then attach a CUIThread and
// drain it with GetShowSurvey. Scoring is checked as a pure function of the right answers and the
// posted text.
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
  // Puts `library` into the install folder as the converter, mode 0755.
  void InstallConverter(const char* library) {
    // Every rendering test installs the library under this one fixed name, so each install
    // replaces the previous one.
    const std::string target =
        platform::GetDataPath(platform::kPathInstall, "libquorellcontentsconverter.so");
    ASSERT_TRUE(platform::CreateDirectoryTree(platform::DirName(target)));
    // A new file, never a rewrite of one that may be loaded (a library stays mapped).
    std::filesystem::remove(target);
    // With default options copy_file fails when the target already exists, so the remove above is
    // also what lets a second install succeed.
    std::filesystem::copy_file(library, target);
    // Mode 0755 leaves the library writable by its owner only. NoPageWithoutATrustedConverter
    // shows that 0777 makes rendering fail.
    ASSERT_EQ(chmod(target.c_str(), 0755), 0);
  }
  // The record has a source but no temp content, so a page rendered from it shows no answers.
  CSurvey Survey() const {
    CSurvey survey;
    survey.SetSurveyId("S1");
    survey.SetSourceContent(kSource);
    int64_t end = 0;
    // The end time is parsed from the same stamp as the period end in kSource, so the record and
    // its document agree.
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
  ASSERT_TRUE(CUIThread::CreateSurveyHtml(&survey, &path, SVY_TYPE_SHOW_AGENT));
  EXPECT_EQ(path, platform::GetDataPath(platform::kPathHtml, "S1.html"));
  std::string page = testutil::ReadFile(path);
  EXPECT_NE(page.find("Password rules"), std::string::npos);
  // No checked marker may appear yet, because the source document carries no answer.
  EXPECT_EQ(page.find(R"(value="Twelve or more" checked>)"), std::string::npos)
      << "nothing answered yet";

  // Saved for later: the page comes from the temp document, with its answer checked, and it
  // replaces the earlier page.
  std::string saved = kSource;
  // The 11 is the length of `score="10">`. Replacing it adds answer="2", which selects example no
  // 2, the right one.
  saved.replace(saved.find(R"(score="10">)"), 11, R"(score="10" answer="2" remarks_no="">)");
  // Once a temp file and temp content are set, the render is expected to use the saved answers
  // instead of the source.
  survey.SetTempFile("/somewhere/S1.dat");
  survey.SetTempContent(saved);
  // The same id yields the same path, so this render overwrites the page read above.
  ASSERT_TRUE(CUIThread::CreateSurveyHtml(&survey, &path, SVY_TYPE_SHOW_AGENT));
  page = testutil::ReadFile(path);
  EXPECT_NE(page.find(R"(value="Twelve or more" checked>)"), std::string::npos);
}

// A page is rendered from a copy of the record taken under the store lock while a sweep on
// another thread reloads the store and replaces the record's texts (run under ASan and TSan).
TEST_F(CreateSurveyHtmlTest, ARecordIsRenderedFromACopyWhileASweepReplacesItsTexts) {
  InstallConverter(QUORELL_CONVERTER_LIBRARY);
  CSvyContents contents;
  // The 1 returned is checked the same way here and in ShowSurveyTest::Queue.
  ASSERT_EQ(
      contents.WriteStoreFile(platform::GetDataPath(platform::kPathSource, "S1.dat"), 1, kSource),
      1);
  ASSERT_EQ(contents.ReadContentsDat({"S1"}), 1);
  CSurvey* survey = contents.FindSurvey("S1");
  ASSERT_NE(survey, nullptr);
  std::atomic<bool> done{false};
  // The sweep keeps reloading the store and deleting expired records until the render loop ends,
  // so renders and reloads overlap.
  std::thread sweep([&] {
    while (!done) {
      contents.ReadContentsDat({});
      std::vector<CSurvey> expired;
      contents.DeleteExpireSurveyDat(&expired);
    }
  });
  for (int n = 0; n < 30; ++n) {
    CSurvey copy;
    {
      // Only the copy is taken under the lock. The render below runs unlocked and reads nothing
      // the sweep can replace.
      auto lock = contents.Lock();
      copy = *survey;
    }
    std::string path;
    EXPECT_TRUE(CUIThread::CreateSurveyHtml(&copy, &path, SVY_TYPE_SHOW_AGENT));
  }
  // Setting done and joining stop the sweep before `contents` goes out of scope.
  done = true;
  sweep.join();
}

TEST_F(CreateSurveyHtmlTest, RemainingTimeExceptInTheHistoryView) {
  InstallConverter(QUORELL_CONVERTER_LIBRARY);
  CSurvey survey = Survey();
  std::string path;
  ASSERT_TRUE(CUIThread::CreateSurveyHtml(&survey, &path, SVY_TYPE_SHOW_USER));
  const std::string shown = testutil::ReadFile(path);
  // The history detail view renders the document as stored, so it has no remaining-time item. The
  // user view above does have one.
  ASSERT_TRUE(CUIThread::CreateSurveyHtml(&survey, &path, SVY_TYPE_SHOW_HIST_DETAIL));
  const std::string history = testutil::ReadFile(path);
  EXPECT_NE(shown.find(R"(class="meta-item remain")"), std::string::npos);
  EXPECT_EQ(history.find(R"(class="meta-item remain")"), std::string::npos)
      << "the document as stored";
}

TEST_F(CreateSurveyHtmlTest, NoPageWithoutATrustedConverter) {
  CSurvey survey = Survey();
  std::string path;
  // Even when rendering fails, the path is filled in, because the html path is computed before the
  // library is checked.
  EXPECT_FALSE(CUIThread::CreateSurveyHtml(&survey, &path, 1)) << "no library";
  EXPECT_EQ(path, platform::GetDataPath(platform::kPathHtml, "S1.html")) << "given before";

  InstallConverter(QUORELL_TEST_PLUGIN);  // a library without the export
  EXPECT_FALSE(CUIThread::CreateSurveyHtml(&survey, &path, 1));

  InstallConverter(QUORELL_CONVERTER_LIBRARY);
  const std::string library =
      platform::GetDataPath(platform::kPathInstall, "libquorellcontentsconverter.so");
  // Making the library writable by anyone must be enough to stop rendering, even though the
  // library is the same one that renders above.
  ASSERT_EQ(chmod(library.c_str(), 0777), 0);  // anyone may replace it
  EXPECT_FALSE(CUIThread::CreateSurveyHtml(&survey, &path, 1));

  // A null survey gives false instead of a page.
  EXPECT_FALSE(CUIThread::CreateSurveyHtml(nullptr, &path, 1));
}

TEST(CreateSurveyHtmlNoInstallTest, NoInstallFolderNoPage) {
  testutil::TempDir empty;
  const std::string previous = platform::Root();
  platform::SetRootForTesting(empty.path());  // no registry: no install folder
  CSurvey survey;
  survey.SetSurveyId("S1");
  std::string path = "untouched";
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
    // `show` is pasted into the show element as raw attributes. The tests use it for
    // popup_survey="0".
    const std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<survey survey_id=\"" +
                             id + "\" hash=\"h\" survey_master_id=\"" + master +
                             "\"><period start=\"2026-01-01 00:00:00.000\" end=\"" + end +
                             "\" /><show " + show + " /><title>" + title + "</title></survey>";
    ASSERT_EQ(contents_.WriteStoreFile(platform::GetDataPath(platform::kPathSource, id + ".dat"), 1,
                                       text),
              1);
    contents_.ReadContentsDat({id});
    const CSurvey* survey = contents_.FindSurvey(id);
    ASSERT_NE(survey, nullptr) << id;
    // Each queue entry holds the record's start and end times. Ordering depends on the end time.
    queue_.items[id] = std::make_unique<NextDlgItem>(
        NextDlgItem{survey->GetStartTime(), survey->GetEndTime(), 0, 0});
  }
  // The language tables of this source tree, where the agent keeps them.
  void SetUp() override {
    const std::string bin = platform::GetDataPath(platform::NativeBinPathKind());
    ASSERT_TRUE(platform::CreateDirectoryTree(bin));
    // The symlink makes the source tree's res folder appear beside the agent binary.
    // BuildExpiredListText reads its titles' length limit from there.
    std::filesystem::create_directory_symlink(QUORELL_SOURCE_DIR "/res", bin + "/res");
  }
  // Drains whatever is still queued, in the order given. Every agent pick is expected to report
  // kind 1.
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
  testutil::StoreFixture store_;
  CSvyContents contents_;
  NextDlgQueue queue_;
};

TEST_F(ShowSurveyTest, TheAgentQueueGoesByPeriodEndThenId) {
  Queue("C", "2099-03-01 00:00:00.000", "m", "c");
  Queue("B", "2099-01-01 00:00:00.000", "m", "b");
  Queue("A", "2099-02-01 00:00:00.000", "m", "a");
  Queue("D", "2099-01-01 00:00:00.000", "m", "d");  // ends with B; B comes first by id
  CUIThread thread(nullptr);
  thread.Attach(&contents_, &queue_, nullptr, SVY_TYPE_SHOW_AGENT);
  EXPECT_EQ(thread.CountPendingSurveys(), 4);
  std::string id;
  int kind = 0;
  ASSERT_TRUE(thread.GetShowSurvey(&id, &kind));
  EXPECT_EQ(id, "B");
  // ToBeCount drops by one for each survey taken: 4 becomes 3.
  EXPECT_EQ(queue_.ToBeCount, 3);
  EXPECT_EQ(thread.CountPendingSurveys(), 3);
  EXPECT_EQ(Order(&thread), (std::vector<std::string>{"D", "A", "C"}));
  EXPECT_EQ(queue_.ToBeCount, 0);
  EXPECT_EQ(thread.CountPendingSurveys(), 0);
}

TEST_F(ShowSurveyTest, SkippedAndExpiredSurveysAreNotCountedButStillPicked) {
  Queue("LIVE", "2099-06-01 00:00:00.000", "m1", "Live");
  Queue("NOPOP", "2099-01-01 00:00:00.000", "m1", "No popup", "popup_survey=\"0\"");
  Queue("OLD1", "2020-01-01 00:00:00.000", "exam", "Exam week one, a long title indeed");
  Queue("OLD2", "2020-02-01 00:00:00.000", "exam", "Exam week two");
  Queue("OLD3", "2020-03-01 00:00:00.000", "audit", "Audit");
  CUIThread thread(nullptr);
  thread.Attach(&contents_, &queue_, nullptr, SVY_TYPE_SHOW_AGENT);
  // NOPOP is excluded because popup_survey="0", and the OLD surveys because their period has
  // ended. Together that leaves 1 of 5.
  EXPECT_EQ(thread.CountPendingSurveys(), 1);  // LIVE only
  std::string id;
  int kind = 0;
  ASSERT_TRUE(thread.GetShowSurvey(&id, &kind));
  EXPECT_EQ(id, "OLD1");           // picked by its end, though it will not be shown
  EXPECT_EQ(queue_.ToBeCount, 0);  // one countable (LIVE), minus the one taken
  // Expired surveys are grouped by master id. Each group keeps the title of its earliest-ending
  // survey and a count: exam has OLD1 and OLD2, so its count is 2.
  const CUIThread::ExpiredMap expected = {{"audit", {"Audit", 1}},
                                          {"exam", {"Exam week one, a long title indeed", 2}}};
  EXPECT_EQ(thread.GetExpiredMap(), expected);
  // Lines in master-id order, titles cut to the language's limit (11 for English).
  EXPECT_EQ(thread.BuildExpiredListText(), "\u2022 Audit (1)\n\u2022 Exam week o\u2026 (2)\n");
}

TEST_F(ShowSurveyTest, AUserThreadShowsItsOneSurvey) {
  CUIThread thread(nullptr);
  const std::string only = "ONLY";
  // A user thread takes no queue, only a pointer to the one id to show.
  thread.Attach(&contents_, nullptr, &only, SVY_TYPE_SHOW_USER);
  std::string id;
  int kind = 0;
  ASSERT_TRUE(thread.GetShowSurvey(&id, &kind));
  EXPECT_EQ(id, "ONLY");
  // A user pick reports kind 2. The next call returns false, because the one survey has already
  // been taken.
  EXPECT_EQ(kind, 2);
  EXPECT_FALSE(thread.GetShowSurvey(&id, &kind));
  EXPECT_EQ(thread.CountPendingSurveys(), 0);
}

TEST(ScorePostedAnswersTest, EachRightAnswerAddsItsQuestionsScore) {
  // The third value is each question's score: 10 + 15 + 20 = 45, which is the maximum checked
  // below.
  const std::vector<RightAnswer> right = {
      {1, 2, 10, "Twelve or more"},
      {2, 1, 15, "very good"},
      {3, 1, 20, "C   code"}};  // as GetRightAnswers gives "C++ code"
  struct Case {
    const char* posted;
    int score;
    int right;
  };
  // First case: the hidden_action line matches no question, and "+" decodes to a space, so "C++
  // code" matches "C   code". Second case: matching ignores case. Last case: even empty input
  // reports the full maximum.
  const Case cases[] = {
      {"hidden_action=1\n1=Twelve or more\n2=very+good\n3=C++ code", 45, 3},  // "+" is a space
      {"1=twelve OR MORE", 10, 1},
      {"1=Eight\n2=bad", 0, 0},
      {"1=Eight\n1=Twelve or more", 10, 1},  // the last line of a name counts
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    const CUIThread::PostedScore score = CUIThread::ScorePostedAnswers(right, c.posted);
    EXPECT_EQ(score.score, c.score) << c.posted;
    EXPECT_EQ(score.right, c.right) << c.posted;
    // The maximum and the count of scored questions come only from `right`, never from the posted
    // text.
    EXPECT_EQ(score.maximum, 45) << "every question with a right answer";
    EXPECT_EQ(score.scored, 3);
  }
}

}  // namespace
