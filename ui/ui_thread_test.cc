// Rendering a survey to its page through the installed converter library.
#include "ui/ui_thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/svy_type.h"
#include "platform/file_util.h"
#include "platform/paths.h"
#include "platform/root.h"
#include "store/survey.h"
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
  // Puts `library` into the install folder as the converter, mode 0755.
  void InstallConverter(const char* library) {
    const std::string target =
        platform::GetDataPath(platform::kPathInstall, "libquorellcontentsconverter.so");
    ASSERT_TRUE(platform::CreateDirectoryTree(platform::DirName(target)));
    // A new file, never a rewrite of one that may be loaded (a library stays mapped).
    std::filesystem::remove(target);
    std::filesystem::copy_file(library, target);
    ASSERT_EQ(chmod(target.c_str(), 0755), 0);
  }
  CSurvey Survey() const {
    CSurvey survey;
    survey.SetSurveyId("S1");
    survey.SetSourceContent(kSource);
    int64_t end = 0;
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
  EXPECT_EQ(page.find(R"(value="Twelve or more" checked>)"), std::string::npos)
      << "nothing answered yet";

  // Saved for later: the page comes from the temp document, with its answer checked, and it
  // replaces the earlier page.
  std::string saved = kSource;
  saved.replace(saved.find(R"(score="10">)"), 11, R"(score="10" answer="2" remarks_no="">)");
  survey.SetTempFile("/somewhere/S1.dat");
  survey.SetTempContent(saved);
  ASSERT_TRUE(CUIThread::CreateSurveyHtml(&survey, &path, SVY_TYPE_SHOW_AGENT));
  page = testutil::ReadFile(path);
  EXPECT_NE(page.find(R"(value="Twelve or more" checked>)"), std::string::npos);
}

TEST_F(CreateSurveyHtmlTest, RemainingTimeExceptInTheHistoryView) {
  InstallConverter(QUORELL_CONVERTER_LIBRARY);
  CSurvey survey = Survey();
  std::string path;
  ASSERT_TRUE(CUIThread::CreateSurveyHtml(&survey, &path, SVY_TYPE_SHOW_USER));
  const std::string shown = testutil::ReadFile(path);
  ASSERT_TRUE(CUIThread::CreateSurveyHtml(&survey, &path, SVY_TYPE_SHOW_HIST_DETAIL));
  const std::string history = testutil::ReadFile(path);
  EXPECT_NE(shown.find(R"(class="meta-item remain")"), std::string::npos);
  EXPECT_EQ(history.find(R"(class="meta-item remain")"), std::string::npos)
      << "the document as stored";
}

TEST_F(CreateSurveyHtmlTest, NoPageWithoutATrustedConverter) {
  CSurvey survey = Survey();
  std::string path;
  EXPECT_FALSE(CUIThread::CreateSurveyHtml(&survey, &path, 1)) << "no library";
  EXPECT_EQ(path, platform::GetDataPath(platform::kPathHtml, "S1.html")) << "given before";

  InstallConverter(QUORELL_TEST_PLUGIN);  // a library without the export
  EXPECT_FALSE(CUIThread::CreateSurveyHtml(&survey, &path, 1));

  InstallConverter(QUORELL_CONVERTER_LIBRARY);
  const std::string library =
      platform::GetDataPath(platform::kPathInstall, "libquorellcontentsconverter.so");
  ASSERT_EQ(chmod(library.c_str(), 0777), 0);  // anyone may replace it
  EXPECT_FALSE(CUIThread::CreateSurveyHtml(&survey, &path, 1));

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

}  // namespace
