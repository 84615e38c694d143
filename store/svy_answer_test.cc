/*
 * Exercises CSvyAnswer against a four-item survey document. It checks how the answer file is named
 * from a page path, and how posted lines become answer attributes, remarks, records and a score in
 * the applied document. It also checks how the static readers and the remaining-time text behave.
 * Each table test loops over its cases under SCOPED_TRACE, so a failure names its case. DocReader
 * parses printed text again and finds items by exact question_id, returning marker strings when an
 * item or remarks element is missing.
 */
#include "store/svy_answer.h"

#include <gtest/gtest.h>

#include "platform/lang_resource.h"
#include "store/xml_doc.h"
#include "tests/test_util.h"

namespace {

// Item 1: a right example among two, with a remarks element. Item 2: examples that hold "+".
// Item 3: a remarks element only matters. Item 4: no remarks element.
constexpr char kDocument[] = R"(<?xml version="1.0" encoding="utf-8" ?>
<survey survey_id="S1" hash="h1">
	<period start="2026-12-01 09:00:00.000" end="2026-12-31 18:00:00.000" />
	<show close_btn="1" popup_survey="1" topmost="0" show_score="1" retake_survey="0" />
	<title>Title</title>
	<question_list>
		<question_item question_id="1" score="10">
			<question>First</question>
			<example no="1" right="0">No</example>
			<example no="2" right="1">yes</example>
			<remarks />
		</question_item>
		<question_item question_id="2" score="5">
			<question>Second</question>
			<example no="1" right="1">very+good</example>
			<example no="2" right="0">C++</example>
			<remarks />
		</question_item>
		<question_item question_id="3" score="7">
			<question>Third</question>
			<example no="1" right="1">A</example>
			<remarks />
		</question_item>
		<question_item question_id="4" score="3">
			<question>Fourth</question>
			<example no="1" right="1">x</example>
		</question_item>
	</question_list>
</survey>)";

// Reads values of a printed answer document.
class DocReader {
 public:
  // loaded() lets each case assert that the printed document still parses before anything is read
  // from it.
  explicit DocReader(const std::string& text) { loaded_ = doc_.LoadFromText(text) == 1; }
  bool loaded() const { return loaded_; }

  std::string ItemAttribute(const std::string& questionId, const char* name) {
    const XmlElement* item = Item(questionId);
    // "<no item>" cannot equal any expected attribute value, so a missing item fails the
    // expectation instead of passing as an empty attribute.
    return item ? *doc_.GetAttribute(item, name) : "<no item>";
  }
  std::string Remarks(const std::string& questionId) {
    const XmlElement* remarks = doc_.FirstChildElement(Item(questionId), "remarks");
    return remarks ? *doc_.GetText(remarks) : "<no remarks>";
  }
  std::string RootAttribute(const char* name) {
    return *doc_.GetAttribute(doc_.GetElementByPath("survey"), name);
  }
  std::string PeriodAttribute(const char* name) {
    return *doc_.GetAttribute(doc_.GetElementByPath("survey/period"), name);
  }

 private:
  const XmlElement* Item(const std::string& questionId) {
    for (const XmlElement* item =
             doc_.FirstChildElement(doc_.GetElementByPath("survey/question_list"), "question_item");
         item; item = doc_.NextSiblingElement(item, "question_item")) {
      // Exact, case-sensitive comparison, unlike the case-insensitive lookup that ApplyAnswers
      // uses.
      if (*doc_.GetAttribute(item, "question_id") == questionId) return item;
    }
    return nullptr;
  }

  CXmlDoc doc_;
  bool loaded_ = false;
};

CSvyAnswer MakeAnswer(const std::string& posted, const std::string& document = kDocument) {
  // Fixed page and directory; only the posted text and the document vary between callers.
  return CSvyAnswer("/opt/pages/survey_S1.html", "/tmp/answers", posted, document);
}

TEST(SvyAnswerFileTest, DocumentFileFromPagePath) {
  struct Case {
    const char* page;
    const char* directory;
    const char* path;
    const char* name;
  };
  // The cases cover a directory with and without a trailing slash, a page with no extension, a dot
  // only in a directory name, a name with two dots, and the length limit: "/ab" (3 characters)
  // still gets a path, while "/a" and "" give an empty path and name.
  const Case cases[] = {
      {"/opt/pages/survey_S1.html", "/data/survey", "/data/survey/survey_S1.dat", "survey_S1.dat"},
      {"/opt/pages/survey_S1.html", "/data/", "/data/survey_S1.dat", "survey_S1.dat"},
      {"/opt/pages/page", "/data", "/data/page.dat", "page.dat"},
      {"/opt/pages.v2/page", "/data", "/data/page.dat", "page.dat"},
      {"a.b.html", "/data", "/data/a.b.dat", "a.b.dat"},
      {"/opt/pages/survey_S1.html", "/ab", "/ab/survey_S1.dat", "survey_S1.dat"},
      {"/opt/pages/survey_S1.html", "/a", "", ""},
      {"/opt/pages/survey_S1.html", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " in " + c.directory);
    const CSvyAnswer answer(c.page, c.directory, "", kDocument);
    EXPECT_EQ(answer.GetDocumentFilePath(), c.path);
    EXPECT_EQ(answer.GetDocumentFileName(), c.name);
  }
}

// Expected state of one item after ApplyAnswers. answer and remarks_no are compared as strings, so
// "" stands for an attribute that reads as empty.
struct ItemState {
  const char* questionId;
  const char* answer;
  const char* remarksNo;
  const char* remarks;  // null: not checked (item without a remarks element)
};

// The malformed-lines case feeds in each form SplitField refuses: a leading "=", no "=", an empty
// value, an empty line and an empty remark. None of them makes a record or a remark.
TEST(SvyAnswerApplyTest, Table) {
  // score is checked both as GetTotalScore and as the printed survey_score; items lists only the
  // questions a case looks at.
  struct Case {
    const char* name;
    std::string posted;
    std::vector<AnswerRecord> records;
    int score;
    std::vector<ItemState> items;
  };
  // Remarks follow their own question. In "remark goes only to the next answer", question 1's
  // remark lands on its answer "no" and question 2's record has none. A remark for a question
  // never answered is written into its remarks element but makes no record. One posted after its
  // answer updates that record in place and sets remarks_no.
  const Case cases[] = {
      {"right example, other case", "1=YES", {{1, 2, false, ""}}, 10, {{"1", "2", "", ""}}},
      {"wrong example scores nothing", "1=no", {{1, 1, false, ""}}, 0, {{"1", "1", "", ""}}},
      {"plus in the example reads as space",
       "2=very good",
       {{2, 1, false, ""}},
       5,
       {{"2", "1", "", ""}}},
      {"typed plus signs match", "2=C++", {{2, 2, false, ""}}, 0, {{"2", "2", "", ""}}},
      {"no final line feed, two answers in order",
       "2=very+good\n1=yes",
       {{2, 1, false, ""}, {1, 2, false, ""}},
       15,
       {{"1", "2", "", ""}, {"2", "1", "", ""}}},
      {"remark before its answer",
       "1_remarks=because\n1=yes\n",
       {{1, 2, true, "because"}},
       10,
       {{"1", "2", "2", "because"}}},
      {"remark goes only to the next answer",
       "1_remarks=because\n1=no\n2=C++\n",
       {{1, 1, true, "because"}, {2, 2, false, ""}},
       0,
       {{"1", "1", "1", "because"}, {"2", "2", "", ""}}},
      {"a remark for an unanswered question stays with it",
       "1_remarks=r\n2=C++",
       {{2, 2, false, ""}},
       0,
       {{"1", "", "", "r"}, {"2", "2", "", ""}}},
      {"a remark after its answer joins it",
       "1=yes\n2=C++\n1_remarks=later",
       {{1, 2, true, "later"}, {2, 2, false, ""}},
       10,
       {{"1", "2", "2", "later"}, {"2", "2", "", ""}}},
      {"remark only",
       "3_remarksOnly=just this",
       {{3, 0, true, "just this"}},
       0,
       {{"3", "", "", "just this"}}},
      {"remark only without a remarks element",
       "4_remarksOnly=x",
       {{4, 0, false, ""}},
       0,
       {{"4", "", "", nullptr}}},
      {"remark without a remarks element is dropped",
       "4_remarks=r\n4=x",
       {{4, 1, false, ""}},
       3,
       {{"4", "1", "", nullptr}}},
      {"value holding '=' is the whole rest",
       "1_remarks=a=b\n1=yes",
       {{1, 2, true, "a=b"}},
       10,
       {{"1", "2", "2", "a=b"}}},
      {"malformed lines skipped",
       "=yes\n1\n1=\n\n1_remarks=\n1=yes",
       {{1, 2, false, ""}},
       10,
       {{"1", "2", "", ""}}},
      {"answer matching no example", "1=maybe", {}, 0, {{"1", "", "", ""}}},
      {"unknown question", "9=yes", {}, 0, {{"1", "", "", ""}}},
      {"nothing posted", "", {}, 0, {{"1", "", "", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object per case, so records and scores do not carry over between cases.
    CSvyAnswer answer = MakeAnswer(c.posted);
    ASSERT_TRUE(answer.ApplyAnswers());
    EXPECT_EQ(answer.GetAnswerRecords(), c.records);
    EXPECT_EQ(answer.GetTotalScore(), c.score);
    DocReader doc(answer.GetDocumentText());
    ASSERT_TRUE(doc.loaded());
    // The printed root attribute must agree with the total.
    EXPECT_EQ(doc.RootAttribute("survey_score"), std::to_string(c.score));
    for (const ItemState& item : c.items) {
      SCOPED_TRACE(std::string("question ") + item.questionId);
      EXPECT_EQ(doc.ItemAttribute(item.questionId, "answer"), item.answer);
      EXPECT_EQ(doc.ItemAttribute(item.questionId, "remarks_no"), item.remarksNo);
      if (item.remarks) {
        EXPECT_EQ(doc.Remarks(item.questionId), item.remarks);
      }
    }
  }
}

TEST(SvyAnswerApplyTest, UnparsableDocumentIsLeftAlone) {
  const std::string broken = "<survey><question_list></survey>";
  CSvyAnswer answer = MakeAnswer("1=yes", broken);
  // With an unparsable document nothing changes: the text stays byte for byte and no records or
  // score appear, and both readers fail the same way.
  EXPECT_FALSE(answer.ApplyAnswers());
  EXPECT_EQ(answer.GetDocumentText(), broken);
  EXPECT_TRUE(answer.GetAnswerRecords().empty());
  EXPECT_EQ(answer.GetTotalScore(), 0);

  std::vector<RightAnswer> rights;
  EXPECT_FALSE(answer.GetRightAnswers(&rights));
  std::vector<AnswerRecord> records;
  int score = -1;
  EXPECT_FALSE(CSvyAnswer::ReadAnswers(broken, &records, &score));
}

TEST(SvyAnswerApplyTest, DocumentWithoutQuestionsStillGetsScore) {
  // There is no question_list, so the posted answer matches nothing, yet the root still gets
  // survey_score "0".
  CSvyAnswer answer = MakeAnswer("1=yes", "<survey survey_id=\"S1\"><title>T</title></survey>");
  ASSERT_TRUE(answer.ApplyAnswers());
  EXPECT_TRUE(answer.GetAnswerRecords().empty());
  EXPECT_EQ(DocReader(answer.GetDocumentText()).RootAttribute("survey_score"), "0");
}

TEST(SvyAnswerReadTest, OneRecordPerItemOfTheAppliedDocument) {
  CSvyAnswer answer = MakeAnswer("1_remarks=why\n1=yes\n2=C++\n");
  ASSERT_TRUE(answer.ApplyAnswers());
  std::vector<AnswerRecord> records;
  int score = -1;
  ASSERT_TRUE(CSvyAnswer::ReadAnswers(answer.GetDocumentText(), &records, &score));
  // The 10 comes from question 1's right answer "yes"; "C++" is question 2's wrong example.
  EXPECT_EQ(score, 10);
  // Unanswered items have neither attribute, which reads as a remark (empty here).
  const std::vector<AnswerRecord> expected = {
      {1, 2, true, "why"}, {2, 2, false, ""}, {3, 0, true, ""}, {4, 0, true, ""}};
  EXPECT_EQ(records, expected);
  EXPECT_EQ(CSvyAnswer::GetSurveyScore(answer.GetDocumentText()), 10);

  // Either null output pointer makes ReadAnswers return false.
  EXPECT_FALSE(CSvyAnswer::ReadAnswers(answer.GetDocumentText(), nullptr, &score));
  EXPECT_FALSE(CSvyAnswer::ReadAnswers(answer.GetDocumentText(), &records, nullptr));
}

TEST(SvyAnswerReadTest, RemarkWithMarkupSurvivesPrinting) {
  // Markup characters, quotes and a CR LF pair must come back unchanged after printing and
  // parsing.
  const std::string remark = "a < b & \"c\" 'd' > e\r\nsecond line";
  CXmlDoc doc;
  ASSERT_EQ(doc.LoadFromText(kDocument), 1);
  XmlElement* item =
      doc.FirstChildElement(doc.GetElementByPath("survey/question_list"), "question_item");
  ASSERT_NE(doc.SetText(doc.FirstChildElement(item, "remarks"), remark), nullptr);
  // An answer equal to remarks_no is what makes ReadAnswers report the remark.
  doc.SetAttribute(item, "answer", "2");
  doc.SetAttribute(item, "remarks_no", "2");
  std::string printed;
  ASSERT_TRUE(doc.ToString(&printed));

  std::vector<AnswerRecord> records;
  int score = 0;
  ASSERT_TRUE(CSvyAnswer::ReadAnswers(printed, &records, &score));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0], (AnswerRecord{1, 2, true, remark}));
}

TEST(SvyAnswerReadTest, RemarkWithMarkupThroughApply) {
  // The posted "&amp;" stays literal: ApplyAnswers does not unescape posted values, so the remark
  // reads back with the entity text intact.
  CSvyAnswer answer = MakeAnswer("1_remarks=<b>&amp; \"x\" 'y'\n1=yes");
  ASSERT_TRUE(answer.ApplyAnswers());
  std::vector<AnswerRecord> records;
  int score = 0;
  ASSERT_TRUE(CSvyAnswer::ReadAnswers(answer.GetDocumentText(), &records, &score));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0], (AnswerRecord{1, 2, true, "<b>&amp; \"x\" 'y'"}));
}

TEST(SvyAnswerReadTest, RightAnswers) {
  const std::string document = R"(<survey>
	<question_list>
		<question_item question_id="1" score="10">
			<example no="1" right="0">a</example>
			<example no="2" right="1">b+c</example>
			<example no="3" right="1">d</example>
		</question_item>
		<question_item question_id="" score="4">
			<example no="1" right="1">skipped</example>
		</question_item>
		<question_item question_id="3" score="2">
			<example no="1" right="0">none right</example>
		</question_item>
		<question_item question_id="4">
			<example no="1" right="1">no score</example>
		</question_item>
	</question_list>
</survey>)";
  const CSvyAnswer answer = MakeAnswer("", document);
  std::vector<RightAnswer> rights;
  ASSERT_TRUE(answer.GetRightAnswers(&rights));
  // Item 1 reports only its first right example, with "+" read as a space. The empty id is
  // skipped, item 3 has no right example, and item 4's missing score reads as 0.
  const std::vector<RightAnswer> expected = {{1, 2, 10, "b c"}, {4, 1, 0, "no score"}};
  EXPECT_EQ(rights, expected);
}

TEST(SvyAnswerReadTest, SurveyScore) {
  // Leading digits are read ("12abc" gives 12); a missing survey root, an unclosed element and
  // empty text all give 0.
  const std::pair<const char*, int> cases[] = {
      {"<survey survey_score=\"12\" />", 12},
      {"<survey survey_score=\"12abc\" />", 12},
      {"<survey />", 0},
      {"<other survey_score=\"5\" />", 0},
      {"<survey survey_score=\"5\">", 0},
      {"", 0},
  };
  for (const auto& [document, score] : cases) {
    SCOPED_TRACE(document);
    EXPECT_EQ(CSvyAnswer::GetSurveyScore(document), score);
  }
}

TEST(SvyAnswerRemainTest, RemainText) {
  const auto& lang = platform::CLangResource::Instance();
  const int64_t end = 1'800'000'000;
  // Each case is the number of seconds left before end. Units round down and only the largest
  // nonzero one is shown: 3 * 86400 - 1 gives 2 days, 86399 gives 23 hours and 59 gives 0 minutes.
  // 0 and -1 mean the period is over.
  const std::pair<int64_t, std::string> cases[] = {
      {86400 + 61, "1" + lang.LoadCountedString(1608, 1)},
      {3 * 86400 - 1, "2" + lang.LoadCountedString(1608, 2)},
      {86399, "23" + lang.LoadCountedString(1609, 23)},
      {7199, "1" + lang.LoadCountedString(1609, 1)},
      {3600, "1" + lang.LoadCountedString(1609, 1)},
      {3599, "59" + lang.LoadCountedString(1610, 59)},
      {60, "1" + lang.LoadCountedString(1610, 1)},
      {59, "0" + lang.LoadCountedString(1610, 0)},
      {0, ""},
      {-1, ""},
  };
  for (const auto& [before, text] : cases) {
    SCOPED_TRACE(before);
    EXPECT_EQ(CSvyAnswer::RemainText(end - before, end), text);
  }
}

TEST(SvyAnswerRemainTest, LogsTheComputation) {
  testutil::LogCapture capture;
  // 8199 - 1000 leaves 7199 seconds: 0 days, then 1 hour, so the minutes step is never reached or
  // logged.
  CSvyAnswer::RemainText(1000, 8199);
  // The capture may begin with messages held from before logging started; read from ours on.
  const std::string log = capture.Text();
  // The log carries SetRemainDayToXml's routine name even though RemainText is called directly.
  const size_t start = log.find(
      "[CSvyAnswer::SetRemainDayToXml] Svr time = 1000 / End time = 8199 / diff Time = -7199");
  ASSERT_NE(start, std::string::npos);
  const std::string ours = log.substr(start);
  EXPECT_NE(ours.find("[CSvyAnswer::SetRemainDayToXml] nRemainDay [0]"), std::string::npos);
  EXPECT_NE(ours.find("[CSvyAnswer::SetRemainDayToXml] nRemainHour [1]"), std::string::npos);
  EXPECT_EQ(ours.find("nRemainMinute"), std::string::npos);
}

TEST(SvyAnswerRemainTest, SetRemainDayToXml) {
  const int64_t end = 1'800'000'000;
  std::string document = kDocument;
  // 7199 seconds are left, so remain holds RemainText's hour text.
  CSvyAnswer::SetRemainDayToXml(&document, end - 7199, end);
  EXPECT_EQ(DocReader(document).PeriodAttribute("remain"), CSvyAnswer::RemainText(end - 7199, end));

  // At the end time the attribute is overwritten with "" rather than removed, and it is printed as
  // remain="".
  CSvyAnswer::SetRemainDayToXml(&document, end, end);
  EXPECT_EQ(DocReader(document).PeriodAttribute("remain"), "");
  EXPECT_NE(document.find("remain=\"\""), std::string::npos);

  // Nothing to write into: the text stays as it was, byte for byte.
  for (const std::string unchanged :
       {"<survey><period></survey>", "<survey>  <title>T</title> </survey>"}) {
    // One text does not parse and the other has no period element.
    std::string copy = unchanged;
    CSvyAnswer::SetRemainDayToXml(&copy, end - 59, end);
    EXPECT_EQ(copy, unchanged);
  }
}

TEST(SvyAnswerFormFieldTest, LastLineOfANameWins) {
  std::map<std::string, std::string> fields;
  // "b=x=y" keeps "x=y"; "=z", "c", "d=" and the empty line are dropped; "a" takes the later value
  // 2.
  CSvyAnswer::ParseFormFields("a=1\nb=x=y\n=z\nc\nd=\n\n1_remarks=r\na=2", &fields);
  const std::map<std::string, std::string> expected = {
      {"a", "2"}, {"b", "x=y"}, {"1_remarks", "r"}};
  EXPECT_EQ(fields, expected);

  fields.clear();
  // Empty text adds nothing to the map.
  CSvyAnswer::ParseFormFields("", &fields);
  EXPECT_TRUE(fields.empty());
}

}  // namespace
