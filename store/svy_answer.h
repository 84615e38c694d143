// CSvyAnswer: the answers a page posted, written into a copy of the survey source document (the
// answer document), scored, and read back.
//
// Posted text: one field per line, "name=value", lines separated by a line feed; a field named by
// a question id carries the chosen example's text, "<id>_remarks" a remark that goes with an
// answer, "<id>_remarksOnly" a remark that is the whole answer. Lines are walked in posting order,
// and a remark attaches to the next answer applied after it.
//
// Example texts match posted values without regard to ASCII case, with every "+" read as a space
// on both sides, so an example "very+good" matches "very good" and a typed "C++" its example.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct AnswerRecord {
  int questionId = 0;
  int exampleNo = 0;  // 0 when only a remark was given
  bool hasRemark = false;
  std::string remark;
  bool operator==(const AnswerRecord&) const = default;
};

struct RightAnswer {
  int questionId = 0;
  int exampleNo = 0;
  int score = 0;
  std::string exampleText;  // every "+" as a space
  bool operator==(const RightAnswer&) const = default;
};

class CSvyAnswer {
 public:
  // `pagePath`'s file name, its extension replaced by ".dat", names the document file in
  // `saveDirectory`; with a save directory shorter than 3 characters both path and name stay "".
  CSvyAnswer(std::string pagePath, std::string saveDirectory, std::string postedText,
             std::string documentText);
  virtual ~CSvyAnswer() = default;

  // Writes the posted answers into the document and scores them. False, and no change, when the
  // document does not parse.
  bool ApplyAnswers();
  bool GetRightAnswers(std::vector<RightAnswer>* answers) const;

  // Reads an answer document back: one record per question item, answered or not.
  static bool ReadAnswers(const std::string& document, std::vector<AnswerRecord>* records,
                          int* score);
  // `survey_score` of the root survey; 0 without one.
  static int GetSurveyScore(const std::string& document);
  // Writes the remaining time into survey/period's `remain` ("" once the period has ended).
  static void SetRemainDayToXml(std::string* document, int64_t serverTime, int64_t endTime);
  // The remaining-time text alone: "3" + text 1608, "5" + 1609, "12" + 1610 (each in the plural
  // form of its number), or "".
  static std::string RemainText(int64_t serverTime, int64_t endTime);
  // The fields of posted text by name (the last line of a name wins), for filling a form again.
  static void ParseFormFields(const std::string& postedText,
                              std::map<std::string, std::string>* fields);

  int GetTotalScore() const { return totalScore_; }
  const std::string& GetDocumentText() const { return documentText_; }
  const std::vector<AnswerRecord>& GetAnswerRecords() const { return answerRecords_; }
  const std::string& GetDocumentFilePath() const { return documentFilePath_; }
  const std::string& GetDocumentFileName() const { return documentFileName_; }

 private:
  int totalScore_ = 0;
  std::string documentText_;
  std::string postedText_;
  std::string pagePath_;
  std::string documentFilePath_;
  std::string documentFileName_;
  std::vector<AnswerRecord> answerRecords_;
  std::vector<std::string> fieldLines_;  // in posting order
};
