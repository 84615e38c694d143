/*
 * Checks the store's survey times, the server-status stamp, expiry against the server-corrected
 * clock, what the XML parser reads from a survey's node, and whether the index's direct printer
 * and reader agree with the document-based path. Expected times come from Local, a plain mktime
 * call, so each case holds under whatever local zone the test runs in. The index tests compare
 * text for text and record for record, so a layout change in the fast path must be matched in the
 * document path or the cases fail.
 */
#include "store/survey.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/settings.h"
#include "store/xml_parser.h"
#include "tests/test_util.h"

namespace {

// Does the same conversion as MakeLocalTime without its year bound, so the expected values do not
// pass through the code under test.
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

// An empty fraction after the "." is taken but a missing "." is not. Single-digit fields parse as
// numbers, so "2021-3-1 9:5:7.1" is 09:05:07.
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
    // The time is compared only where the parse succeeds; ParseSurveyTime writes nothing on
    // failure.
    if (c.ok) {
      EXPECT_EQ(time, c.expected) << c.text;
    }
  }
}

// The first set starts from 0 and so leaves the time at 0; the second starts from 3 and is stamped
// even though the value stays 3.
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
  // With end = now + 3600 and a difference of 3600, the corrected now is at least now + 3600,
  // which reaches the end, so the survey counts as expired.
  agent->SetProfileInt("ServerTimeSync", "difftime", 3600, nullptr);
  EXPECT_EQ(survey.IsExpireSurvey(), 1) << "the server is an hour ahead";

  // IsExpireSurveyAt takes the corrected now directly, so these checks do not touch the settings:
  // the end second itself is expired and the second before it is not.
  EXPECT_EQ(survey.IsExpireSurveyAt(now + 3600), 1) << "the end itself is expired";
  EXPECT_EQ(survey.IsExpireSurveyAt(now + 3599), 0);
  // An end of 0, as left by a period that did not parse, is expired for any now at or past the
  // epoch.
  survey.SetEndTime(0);
  EXPECT_EQ(survey.IsExpireSurveyAt(now), 1) << "a period that did not parse";
  survey.SetEndTime(Local(2200, 1, 1, 0, 0, 0));
  EXPECT_EQ(survey.IsExpireSurveyAt(now), 0) << "far ends stay in the future";
}

// recordId is the id the record holds before the read; result is what GetSurveyNodeData must
// return.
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
  // These non-default values are set before the read to show that absent attributes overwrite
  // them: topmost and retake_survey become 0, and popup_survey becomes 1.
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

  // A second document checks that the fields after period depend on period being present.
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
  // Sizes 0, 1 and 3 cover an empty index and records with an id that needs escaping (quotes,
  // ampersand, angle brackets, a control byte), an empty hash, a negative server status and a file
  // path holding a tab.
  for (int size : {0, 1, 3}) {
    SurveyMap map;
    for (int i = 0; i < size; ++i) {
      auto survey = std::make_unique<CSurvey>();
      survey->SetSurveyId("id" + std::to_string(i) + (i == 1 ? "\"&<'>\x01" : ""));
      survey->SetHash(i == 2 ? "" : "h'\"");
      survey->SetStatus(i);
      survey->SetServerStatus(-i);
      survey->SetSendServerShow(i % 2);
      // Record 0 has neither a source file nor a temp file, so elements left out are compared as
      // well.
      if (i != 0) survey->SetSourceFile("/s/" + survey->GetSurveyId());
      if (i == 2) survey->SetAnswerFile("/a\tb");
      if (i >= 1) survey->SetTempFile("/t");
      std::string id = survey->GetSurveyId();
      map.emplace(std::move(id), std::move(survey));
    }
    const int64_t when = 1700000000;
    std::string direct;
    CXmlParser::PrintContents(map, when, &direct);

    // The document path builds the same index by hand: the root, its version, the count, the write
    // time, then one survey node per record in map order.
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

// An index this program printed is read straight from its text; every text that way of reading
// takes must give what reading it as a document gives, and every other text is left to the
// document.
TEST(ReadPrintedContentsTest, TakesOnlyThePrintedLayoutAndReadsItAsTheDocumentDoes) {
  // Record a fills every field the printer writes. Record b has a non-ASCII id with single quotes,
  // a negative status, and only a temp file among its files.
  IndexRecords printed;
  {
    IndexRecord& a = printed.Append("a");
    a.hash = "9f86d081";
    a.status = 2;
    a.serverStatus = 3;
    a.sendServerShow = 1;
    a.sourceFile = "/store/source/a.dat";
    a.answerFile = "/store/answer/a.dat";
    a.tempFile = "/store/temp/a.dat";
    a.dataUuid = "0b6e5a1c";
    IndexRecord& b = printed.Append("b\xc3\xa9 'q'");
    b.status = -7;
    b.sendServerAnswer = 1;
    b.tempFile = "/t";
  }
  std::string text;
  CXmlParser::PrintContents(printed, 1700000000, &text);
  std::string empty;
  CXmlParser::PrintContents(IndexRecords(), 1700000000, &empty);
  // Edits only the first match. The EXPECT_NE flags a pattern that no longer occurs, which would
  // otherwise leave the case testing the unchanged text.
  auto replaced = [&text](std::string_view from, std::string_view to) {
    std::string changed = text;
    const size_t at = changed.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) changed.replace(at, from.size(), to);
    return changed;
  };
  // taken is whether the direct reader must accept the text. Besides the printed layout, only a
  // write time with a fraction and a record without its source file are accepted. Escapes, other
  // quotes, extra or reordered parts, CR LF, comments, and trailing or cut text are left to the
  // document reader.
  const struct {
    const char* what;
    std::string text;
    bool taken;
  } cases[] = {
      {"as printed", text, true},
      {"no records", empty, true},
      {"a write time that parses", replaced(FormatLocalTime(1700000000), "2026-01-02 03:04:05.000"),
       true},
      {"ids out of order", replaced("survey_id=\"a\"", "survey_id=\"c\""), false},
      {"an id twice", replaced("survey_id=\"b\xc3\xa9 'q'\"", "survey_id=\"a\""), false},
      {"an escaped value", replaced("9f86d081", "9f&amp;86"), false},
      {"a value in single quotes", replaced("hash=\"9f86d081\"", "hash='9f86d081'"), false},
      {"a master id", replaced(" hash=", " survey_master_id=\"m\" hash="), false},
      {"another attribute", replaced(" status=\"2\"", " status=\"2\" x=\"1\""), false},
      {"lines ended by CR LF", replaced("\n\t\t\t<send_server", "\r\n\t\t\t<send_server"), false},
      {"a comment", replaced("\n\t</contents>", "<!-- c -->\n\t</contents>"), false},
      {"a file element without encrypt",
       replaced(" encrypt=\"1\" />\n\t\t</survey>\n\t\t<survey", " />\n\t\t</survey>\n\t\t<survey"),
       false},
      {"a record without its source file",
       replaced("\n\t\t\t<source file=\"/store/source/a.dat\" encrypt=\"1\" />", ""), true},
      {"elements in another order",
       replaced("<answer file=\"/store/answer/a.dat\" encrypt=\"1\" />\n\t\t\t<temp "
                "file=\"/store/temp/a.dat\"",
                "<temp file=\"/store/temp/a.dat\" encrypt=\"1\" />\n\t\t\t<answer "
                "file=\"/store/answer/a.dat\""),
       false},
      {"text after the end", text + "<x/>", false},
      {"cut short", text.substr(0, text.size() - 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IndexRecords fast;
    int64_t fastTime = 0;
    const bool taken = CXmlParser::ReadPrintedContents(c.text, &fast, &fastTime);
    EXPECT_EQ(taken, c.taken);
    // A refused text must leave the records empty; the comparison with the document reader runs
    // only for accepted texts.
    if (!taken) {
      EXPECT_TRUE(fast.empty());
      continue;
    }
    CXmlDoc document;
    ASSERT_EQ(document.LoadFromText(c.text), 1);
    CXmlParser parser(&document);
    IndexRecords read;
    ASSERT_EQ(parser.ReadContentsRecords("zdl/contents", &read), 1);
    ASSERT_EQ(fast.size(), read.size());
    // Both maps are walked in step, relying on the equal sizes checked above. Each record must
    // match what the document reader gives and agree on whether a master id was present.
    for (auto f = fast.begin(), r = read.begin(); f != fast.end(); ++f, ++r) {
      EXPECT_EQ(f->first, r->first);
      EXPECT_TRUE(f->second.SamePrinted(r->second)) << f->first;
      EXPECT_EQ(f->second.hasMasterId, r->second.hasMasterId);
    }
    int64_t documentTime = 0;
    ASSERT_EQ(parser.GetContentsWriteTime("zdl/contents", &documentTime), 1);
    EXPECT_NEAR(static_cast<double>(fastTime), static_cast<double>(documentTime), 2)
        << "an index of this program's has no fraction in its time: the time of the read";
  }
}

}  // namespace
