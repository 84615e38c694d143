/*
 * Turns posted answer text into an answered, scored copy of a survey document, and reads such
 * documents back. The constructor splits the posted text into lines once and derives the answer
 * file's name and path. ApplyAnswers then parses documentText_ and matches each posted line to its
 * question_item. It writes answer, remarks_no and remarks into the tree, appends an AnswerRecord
 * per applied field, and prints the tree back into documentText_ with the running survey_score.
 * The static readers take any answer document text and rely on what ApplyAnswers writes: an answer
 * equal to its remarks_no carries a remark. RemainText and SetRemainDayToXml turn a time
 * difference into the period's remaining-time text.
 */
#include "store/svy_answer.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include "platform/lang_resource.h"
#include "platform/log.h"
#include "platform/text.h"
#include "store/xml_doc.h"

namespace {

// Tag passed with each log line RemainText writes.
constexpr char kTag[] = "Quorell";
constexpr char kQuestionListPath[] = "survey/question_list";
// Looked for before kRemarksSuffix in QuestionIdOf, since "_remarks" is also found inside
// "_remarksOnly".
constexpr std::string_view kRemarksOnlySuffix = "_remarksOnly";
constexpr std::string_view kRemarksSuffix = "_remarks";

// Resource ids of the counted unit texts that RemainText appends after the days, hours or minutes
// figure.
constexpr int kTextDays = 1608;
constexpr int kTextHours = 1609;
constexpr int kTextMinutes = 1610;

// What a posted field carries: the chosen example's text, a remark that goes with an answer, or a
// remark that stands for the whole answer.
enum class FieldKind { kAnswer, kRemark, kRemarkOnly };

// Cuts posted text into its lines; a missing final line feed is implied.
std::vector<std::string> SplitLines(const std::string& postedText) {
  std::vector<std::string> lines;
  if (postedText.empty()) return lines;
  size_t start = 0;
  while (start < postedText.size()) {
    size_t end = postedText.find('\n', start);
    if (end == std::string::npos) end = postedText.size();
    lines.emplace_back(postedText, start, end - start);
    // Steps over the line feed. A final line feed leaves start equal to the size, so no empty last
    // line is added, while "a\n\nb" keeps its empty middle line, which SplitField later refuses.
    start = end + 1;
  }
  return lines;
}

// "name=value". False for a line without "=", one that starts with it, or an empty value.
bool SplitField(std::string_view line, std::string_view* name, std::string_view* value) {
  const size_t equals = line.find('=');
  // Splits at the first "=", so "1_remarks=a=b" yields name "1_remarks" and value "a=b"; "=yes",
  // "1" and "1=" are all refused.
  if (equals == std::string_view::npos || equals == 0 || equals + 1 == line.size()) return false;
  *name = line.substr(0, equals);
  *value = line.substr(equals + 1);
  return true;
}

// The question a field belongs to, and what it carries.
std::string_view QuestionIdOf(std::string_view name, FieldKind* kind) {
  // Uses find, not a suffix test, and needs pos > 0: "3_remarksOnly" gives id "3" as kRemarkOnly,
  // "1_remarksX" still gives "1", and a bare "_remarks" stays an answer field under that whole
  // name. Testing "_remarks" first would turn every remark-only field into a plain remark.
  if (size_t pos = name.find(kRemarksOnlySuffix); pos != std::string_view::npos && pos > 0) {
    *kind = FieldKind::kRemarkOnly;
    return name.substr(0, pos);
  }
  if (size_t pos = name.find(kRemarksSuffix); pos != std::string_view::npos && pos > 0) {
    *kind = FieldKind::kRemark;
    return name.substr(0, pos);
  }
  *kind = FieldKind::kAnswer;
  return name;
}

// An example text or posted value as it is compared: every "+" read as a space.
std::string PlusAsSpace(std::string_view text) {
  return platform::ReplaceAll(text, "+", " ");
}

// Scores add up without overflowing, whatever a document claims a question is worth.
int SaturatingAdd(int a, int b) {
  int sum;
  // Overflow can only happen when a and b share a sign, so b's sign picks the bound: INT_MAX - 5
  // plus 10 gives INT_MAX.
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT_MAX : INT_MIN;
}

bool IsRightExample(CXmlDoc& doc, const XmlElement* example) {
  // An example counts as right only when its right attribute reads "1"; any other value is a wrong
  // example.
  return platform::EqualsIgnoreCase(*doc.GetAttribute(example, "right"), "1");
}

}  // namespace

// fieldLines_ is built from postedText_, not from the moved-from parameter. This relies on
// fieldLines_ being declared after postedText_ in the class, which fixes the order the members are
// initialized in.
CSvyAnswer::CSvyAnswer(std::string pagePath, std::string saveDirectory, std::string postedText,
                       std::string documentText)
    : documentText_(std::move(documentText)),
      postedText_(std::move(postedText)),
      pagePath_(std::move(pagePath)),
      fieldLines_(SplitLines(postedText_)) {
  // A directory shorter than 3 characters leaves path and name empty: "/ab" still gets a file
  // path, "/a" does not.
  if (saveDirectory.size() < 3) return;
  const size_t slash = pagePath_.rfind('/');
  std::string fileName = slash == std::string::npos ? pagePath_ : pagePath_.substr(slash + 1);
  // The extension is looked for only in the file name, so a dot in a directory
  // ("/opt/pages.v2/page") is left alone, and "a.b.html" becomes "a.b" because the last dot wins.
  if (const size_t dot = fileName.rfind('.'); dot != std::string::npos) fileName.resize(dot);
  fileName += ".dat";
  // Adds a separator only when one is needed: "/data" and "/data/" both give
  // "/data/survey_S1.dat".
  if (saveDirectory.back() != '/') saveDirectory += '/';
  documentFilePath_ = saveDirectory + fileName;
  documentFileName_ = std::move(fileName);
}

bool CSvyAnswer::ApplyAnswers() {
  CXmlDoc doc;
  // Returns before any member is touched, so a failed parse leaves documentText_, answerRecords_
  // and totalScore_ as they were.
  if (!doc.LoadFromText(documentText_)) return false;

  // Points from this call only. They are added to totalScore_ at the end, so a second call adds
  // its points on top.
  int score = 0;
  if (XmlElement* list = doc.GetElementByPath(kQuestionListPath)) {
    // A remark belongs to its own question: one posted before the question's answer waits for
    // it, one posted after joins the answer already applied, and one for a question that gets no
    // answer attaches to nothing else.
    std::map<std::string, std::string> pendingRemarks;  // by lower-case question id
    // Holds an index rather than a reference, because later push_backs may reallocate
    // answerRecords_. A question answered twice maps to its latest record.
    std::map<std::string, size_t> applied;              // answer record of each question
    for (const std::string& line : fieldLines_) {
      std::string_view name;
      std::string_view value;
      if (!SplitField(line, &name, &value)) continue;
      FieldKind kind = FieldKind::kAnswer;
      const std::string_view questionId = QuestionIdOf(name, &kind);
      // Lower-casing the key lets a remark posted as "Q1_remarks" meet an answer posted as "q1",
      // in line with the case-insensitive item lookup below.
      const std::string questionKey = platform::ToLowerAscii(questionId);
      const std::string postedValue = PlusAsSpace(value);

      // Every item whose question_id matches is visited; the loop does not stop at the first one.
      for (XmlElement* item = doc.FirstChildElement(list, "question_item"); item;
           item = doc.NextSiblingElement(item, "question_item")) {
        if (!platform::EqualsIgnoreCase(*doc.GetAttribute(item, "question_id"), questionId))
          continue;

        if (kind != FieldKind::kAnswer) {
          const bool hasRemarks = doc.FirstChildElement(item, "remarks") != nullptr;
          // The remark goes into the element as posted, without the "+" conversion that answers
          // get, and whether or not the question is ever answered.
          if (hasRemarks) doc.SetText(doc.FirstChildElement(item, "remarks"), value);
          if (kind == FieldKind::kRemarkOnly) {
            // A remark-only record has example number 0, and keeps the remark only when the item
            // has a remarks element to hold it.
            answerRecords_.push_back({platform::AtoI(questionId), 0, hasRemarks,
                                      hasRemarks ? std::string(value) : std::string()});
          } else if (hasRemarks) {
            auto done = applied.find(questionKey);
            if (done != applied.end()) {
              AnswerRecord& record = answerRecords_[done->second];
              record.hasRemark = true;
              record.remark = std::string(value);
              // Setting remarks_no to the answer's example number is what ReadAnswers later reads
              // as an answer with a remark.
              doc.SetAttribute(item, "remarks_no", std::to_string(record.exampleNo));
            } else {
              // A later remark for the same question replaces an earlier pending one.
              pendingRemarks[questionKey] = std::string(value);
            }
          }
          continue;
        }

        for (XmlElement* example = doc.FirstChildElement(item, "example"); example;
             example = doc.NextSiblingElement(example, "example")) {
          // Both sides go through PlusAsSpace and are compared ignoring ASCII case, so "2=very
          // good" matches "very+good" and "1=YES" matches "yes". A value that matches no example
          // adds no record and leaves the item unanswered.
          if (!platform::EqualsIgnoreCase(PlusAsSpace(*doc.GetText(example)), postedValue))
            continue;
          const std::string exampleNo = *doc.GetAttribute(example, "no");
          auto pending = pendingRemarks.find(questionKey);
          const bool hasRemark = pending != pendingRemarks.end();
          doc.SetAttribute(item, "answer", exampleNo);
          // An empty remarks_no marks an item answered without a remark, which sets it apart from
          // an unanswered item that has neither attribute.
          doc.SetAttribute(item, "remarks_no", hasRemark ? exampleNo : "");
          answerRecords_.push_back({platform::AtoI(questionId), platform::AtoI(exampleNo),
                                    hasRemark, hasRemark ? pending->second : std::string()});
          applied[questionKey] = answerRecords_.size() - 1;
          // The consumed remark is erased so that it cannot attach to a later answer of the same
          // question.
          if (hasRemark) pendingRemarks.erase(pending);
          // Only right examples score: question 1 answered "yes" adds its score of 10, while "No"
          // adds nothing.
          if (IsRightExample(doc, example))
            score = SaturatingAdd(score, platform::AtoI(*doc.GetAttribute(item, "score")));
          // The first matching example wins.
          break;
        }
      }
    }
  }

  totalScore_ = SaturatingAdd(totalScore_, score);
  // survey_score holds the running total and is written even when the document has no question
  // list.
  if (XmlElement* root = doc.GetElementByPath("survey"))
    doc.SetAttribute(root, "survey_score", std::to_string(totalScore_));
  doc.ToString(&documentText_);
  return true;
}

bool CSvyAnswer::GetRightAnswers(std::vector<RightAnswer>* answers) const {
  if (!answers) return false;
  CXmlDoc doc;
  if (!doc.LoadFromText(documentText_)) return false;
  const XmlElement* list = doc.GetElementByPath(kQuestionListPath);
  // Only the first right example of each item is reported: an item whose examples 2 and 3 are both
  // right yields example 2 alone.
  for (const XmlElement* item = doc.FirstChildElement(list, "question_item"); item;
       item = doc.NextSiblingElement(item, "question_item")) {
    const std::string& questionId = *doc.GetAttribute(item, "question_id");
    // Items with an empty question_id are skipped.
    if (questionId.empty()) continue;
    for (const XmlElement* example = doc.FirstChildElement(item, "example"); example;
         example = doc.NextSiblingElement(example, "example")) {
      if (!IsRightExample(doc, example)) continue;
      answers->push_back(
          {platform::AtoI(questionId), platform::AtoI(*doc.GetAttribute(example, "no")),
           platform::AtoI(*doc.GetAttribute(item, "score")), PlusAsSpace(*doc.GetText(example))});
      break;
    }
  }
  return true;
}

bool CSvyAnswer::ReadAnswers(const std::string& document, std::vector<AnswerRecord>* records,
                             int* score) {
  if (!records || !score) return false;
  CXmlDoc doc;
  if (!doc.LoadFromText(document)) return false;
  const XmlElement* root = doc.GetElementByPath("survey");
  *score = root ? platform::AtoI(*doc.GetAttribute(root, "survey_score")) : 0;
  const XmlElement* list = doc.GetElementByPath(kQuestionListPath);
  for (const XmlElement* item = doc.FirstChildElement(list, "question_item"); item;
       item = doc.NextSiblingElement(item, "question_item")) {
    const std::string& answer = *doc.GetAttribute(item, "answer");
    // An item answered without a remark has an empty remarks_no; one never answered has
    // neither attribute, and reads as carrying its remark.
    const bool hasRemark = answer == *doc.GetAttribute(item, "remarks_no");
    std::string remark;
    if (hasRemark) {
      if (const XmlElement* remarks = doc.FirstChildElement(item, "remarks"))
        remark = *doc.GetText(remarks);
    }
    // One record per item in document order; an unanswered item has an empty answer and gets
    // example number 0.
    records->push_back({platform::AtoI(*doc.GetAttribute(item, "question_id")),
                        platform::AtoI(answer), hasRemark, std::move(remark)});
  }
  return true;
}

int CSvyAnswer::GetSurveyScore(const std::string& document) {
  CXmlDoc doc;
  if (!doc.LoadFromText(document)) return 0;
  const XmlElement* root = doc.GetElementByPath("survey");
  if (!root) return 0;
  // AtoI takes the leading number, so "12abc" gives 12.
  return platform::AtoI(*doc.GetAttribute(root, "survey_score"));
}

void CSvyAnswer::SetRemainDayToXml(std::string* document, int64_t serverTime, int64_t endTime) {
  if (!document) return;
  // The text is computed and logged before the document is parsed, so the log lines appear even
  // when nothing is written.
  const std::string text = RemainText(serverTime, endTime);
  CXmlDoc doc;
  if (!doc.LoadFromText(*document)) return;
  XmlElement* period = doc.GetElementByPath("survey/period");
  // Without a parse or a period element, the caller's text is left byte for byte as it was.
  if (!period) return;
  doc.SetAttribute(period, "remain", text);
  doc.ToString(document);
}

std::string CSvyAnswer::RemainText(int64_t serverTime, int64_t endTime) {
  static constexpr char kRoutine[] = "CSvyAnswer::SetRemainDayToXml";
  int64_t diff = 0;
  // serverTime minus endTime is negative while the period runs. On overflow the result is clamped,
  // and the low bound is INT64_MIN + 1 so that negating it below cannot overflow.
  if (__builtin_sub_overflow(serverTime, endTime, &diff))
    diff = serverTime < endTime ? INT64_MIN + 1 : INT64_MAX;
  WriteLog(kLogNormal, kTag, "[%s] Svr time = %lld / End time = %lld / diff Time = %lld", kRoutine,
           static_cast<long long>(serverTime), static_cast<long long>(endTime),
           static_cast<long long>(diff));
  // Zero or positive means the period is over, including exactly at its end.
  if (diff >= 0) return "";

  const int64_t remain = -diff;
  const platform::CLangResource& lang = platform::CLangResource::Instance();
  // Whole days, rounded down and capped to fit an int: 3 * 86400 - 1 seconds gives 2 days.
  const int days = static_cast<int>(std::min<int64_t>(remain / 86400, INT_MAX));
  WriteLog(kLogNormal, kTag, "[%s] nRemainDay [%d]", kRoutine, days);
  // Only the largest nonzero unit is used: 86400 + 61 seconds gives "1" with the days text, with
  // no hours or minutes.
  if (days > 0) return std::to_string(days) + lang.LoadCountedString(kTextDays, days);

  // Reached only with less than a day left, so hours stays below 24: 7199 seconds gives 1 hour.
  const int hours = static_cast<int>(remain / 3600);
  WriteLog(kLogNormal, kTag, "[%s] nRemainHour [%d]", kRoutine, hours);
  if (hours > 0) return std::to_string(hours) + lang.LoadCountedString(kTextHours, hours);

  // Less than an hour left. Less than a minute still gives "0" with the minutes text, never ""
  // while time remains.
  const int minutes = static_cast<int>(remain / 60);
  WriteLog(kLogNormal, kTag, "[%s] nRemainMinute [%d]", kRoutine, minutes);
  return std::to_string(minutes) + lang.LoadCountedString(kTextMinutes, minutes);
}

void CSvyAnswer::ParseFormFields(const std::string& postedText,
                                 std::map<std::string, std::string>* fields) {
  if (!fields) return;
  // Uses the same line and field rules as ApplyAnswers but keeps values as posted, with no "+"
  // conversion; a later line with a name overwrites an earlier one.
  for (const std::string& line : SplitLines(postedText)) {
    std::string_view name;
    std::string_view value;
    if (SplitField(line, &name, &value)) (*fields)[std::string(name)] = value;
  }
}
