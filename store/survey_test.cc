#include "store/survey.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/settings.h"
#include "store/xml_parser.h"
#include "tests/test_util.h"

namespace {

int64_t Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm calendar{};
  calendar.tm_year = year - 1900;
  calendar.tm_mon = month - 1;
  calendar.tm_mday = day;
  calendar.tm_hour = hour;
  calendar.tm_min = minute;
  calendar.tm_sec = second;
  calendar.tm_isdst = -1;
  return std::mktime(&calendar);
}

TEST(ParseSurveyTimeTest, FractionIsRequired) {
  const struct {
    const char* text;
    bool ok;
    int64_t expected;
  } cases[] = {
      {"2021-03-01 09:00:00.000", true, Local(2021, 3, 1, 9, 0, 0)},
      {"2021-03-01 09:00:00.", true, Local(2021, 3, 1, 9, 0, 0)},
      {"2027-12-31 23:59:59.999", true, Local(2027, 12, 31, 23, 59, 59)},
      {"2021-3-1 9:5:7.1", true, Local(2021, 3, 1, 9, 5, 7)},
      {"2021-03-01 09:00:00", false, 0},
      {"2021-03-01", false, 0},
      {"", false, 0},
      {"2021/03/01 09:00:00.000", false, 0},
      {"99999999999-01-01 00:00:00.000", false, 0},
  };
  for (const auto& c : cases) {
    int64_t time = 0;
    EXPECT_EQ(ParseSurveyTime(c.text, &time), c.ok ? 1 : 0) << c.text;
    if (c.ok) {
      EXPECT_EQ(time, c.expected) << c.text;
    }
  }
}

TEST(SurveyTest, ServerStatusTimeIsStampedOnlyFromANonZeroValue) {
  CSurvey survey;
  survey.SetServerStatus(3);
  EXPECT_EQ(survey.GetServerStatusTime(), 0);
  const int64_t before = CurrentTime();
  survey.SetServerStatus(3);
  EXPECT_GE(survey.GetServerStatusTime(), before) << "stamped even when the value stays";
  EXPECT_EQ(survey.GetServerStatus(), 3);
}

TEST(SurveyTest, ExpiryUsesTheServerCorrectedClockToTheSecond) {
  testutil::PlatformRootFixture root;
  CIniBase* agent = CKRTIni::GetInstance(INI_TYPE_AGENT);
  CSurvey survey;
  const int64_t now = CurrentTime();
  survey.SetEndTime(now + 3600);
  EXPECT_EQ(survey.IsExpireSurvey(), 0);
  agent->SetProfileInt("ServerTimeSync", "difftime", 3600, nullptr);
  EXPECT_EQ(survey.IsExpireSurvey(), 1) << "the server is an hour ahead";

  EXPECT_EQ(survey.IsExpireSurveyAt(now + 3600), 1) << "the end itself is expired";
  EXPECT_EQ(survey.IsExpireSurveyAt(now + 3599), 0);
  survey.SetEndTime(0);
  EXPECT_EQ(survey.IsExpireSurveyAt(now), 1) << "a period that did not parse";
  survey.SetEndTime(Local(2200, 1, 1, 0, 0, 0));
  EXPECT_EQ(survey.IsExpireSurveyAt(now), 0) << "far ends stay in the future";
}

struct NodeCase {
  const char* name;
  const char* recordId;
  std::string document;
  int result;
};

TEST(GetSurveyNodeDataTest, ValidatesTheIdAndReadsTheSwitches) {
  const std::string period =
      "<period start='2026-01-01 00:00:00.000' end='2027-01-01 00:00:00.000' />";
  const NodeCase cases[] = {
      {"id compared without case", "abc", "<survey survey_id='ABC'>" + period + "</survey>", 1},
      {"no id in the document", "abc", "<survey>" + period + "</survey>", 0},
      {"another survey", "abc", "<survey survey_id='abd' />", 0},
      {"wrong root", "abc", "<quiz survey_id='abc' />", 0},
  };
  for (const NodeCase& c : cases) {
    CXmlDoc document;
    ASSERT_EQ(document.LoadFromText(c.document), 1) << c.name;
    CSurvey survey;
    survey.SetSurveyId(c.recordId);
    survey.SetTitle("kept");
    EXPECT_EQ(CXmlParser(&document).GetSurveyNodeData("survey", &survey), c.result) << c.name;
    if (!c.result) {
      EXPECT_EQ(survey.GetTitle(), "kept") << c.name << ": nothing changed";
    }
  }
}

TEST(GetSurveyNodeDataTest, FieldsAfterPeriodOnly) {
  CXmlDoc document;
  ASSERT_EQ(
      document.LoadFromText("<survey survey_id='s'><title>Before</title>"
                            "<period start='2026-01-01 08:00:00.000' end='2026-02-01 18:30:00' />"
                            "<show close_btn='1' popup_survey='' show_score='7x' />"
                            "<title>Real \xED\x95\x9C</title></survey>"),
      1);
  CSurvey survey;
  survey.SetSurveyId("s");
  survey.SetTopMost(1);
  survey.SetRetakeSurvey(1);
  survey.SetPopupSurvey(0);
  ASSERT_EQ(CXmlParser(&document).GetSurveyNodeData("survey", &survey), 1);
  EXPECT_EQ(survey.GetStartTime(), Local(2026, 1, 1, 8, 0, 0));
  EXPECT_EQ(survey.GetEndTime(), 0) << "an end without its fraction does not parse";
  EXPECT_EQ(survey.GetCloseBtn(), 1);
  EXPECT_EQ(survey.GetTopMost(), 0) << "absent reads as 0 even over an earlier 1";
  EXPECT_EQ(survey.GetRetakeSurvey(), 0);
  EXPECT_EQ(survey.GetPopupSurvey(), 1) << "an empty popup_survey is 1";
  EXPECT_EQ(survey.GetShowScore(), 7);
  EXPECT_EQ(survey.GetTitle(), "Real \xED\x95\x9C") << "the title before period is not seen";

  CXmlDoc noPeriod;
  ASSERT_EQ(noPeriod.LoadFromText("<survey survey_id='s'><show close_btn='1' /><title>T</title>"
                                  "</survey>"),
            1);
  CSurvey other;
  other.SetSurveyId("s");
  ASSERT_EQ(CXmlParser(&noPeriod).GetSurveyNodeData("survey", &other), 1);
  EXPECT_EQ(other.GetCloseBtn(), 0) << "without period, show is not read";
  EXPECT_EQ(other.GetTitle(), "");
  EXPECT_EQ(other.GetEndTime(), 0);
}

// The index is printed straight to text for speed; it must be the text the document printer gives
// for the same records, whatever the values hold.
TEST(PrintContentsTest, MatchesTheDocumentPrinter) {
  for (int size : {0, 1, 3}) {
    SurveyMap map;
    for (int i = 0; i < size; ++i) {
      auto survey = std::make_unique<CSurvey>();
      survey->SetSurveyId("id" + std::to_string(i) + (i == 1 ? "\"&<'>\x01" : ""));
      survey->SetHash(i == 2 ? "" : "h'\"");
      survey->SetStatus(i);
      survey->SetServerStatus(-i);
      survey->SetSendServerShow(i % 2);
      if (i != 0) survey->SetSourceFile("/s/" + survey->GetSurveyId());
      if (i == 2) survey->SetAnswerFile("/a\tb");
      if (i >= 1) survey->SetTempFile("/t");
      std::string id = survey->GetSurveyId();
      map.emplace(std::move(id), std::move(survey));
    }
    const int64_t when = 1700000000;
    std::string direct;
    CXmlParser::PrintContents(map, when, &direct);

    CXmlDoc document;
    CXmlParser parser(&document);
    document.CreateDocument();
    XmlElement* root = document.CreateElementByPath("/ZDL");
    parser.SetContentsVersion(root);
    XmlElement* contents = document.AddChildElement(root, "contents");
    parser.SetContentsCount(contents, size);
    document.SetAttribute(contents, "write_time", FormatLocalTime(when));
    for (const auto& [id, survey] : map)
      parser.AddContentsSurveyNode(contents, *survey);
    std::string printed;
    document.ToString(&printed);
    EXPECT_EQ(direct, printed) << size << " records";
  }
}

}  // namespace
