// Applies any posted text to a survey document: the input is the posted text, then optionally a
// NUL byte and the document to apply it to (a small survey when there is none). The answer
// document must read back with one record per question.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/svy_answer.h"

namespace {

constexpr char kSurvey[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "<survey survey_id=\"S\">\n"
    "\t<period start=\"2026-01-01 09:00:00.000\" end=\"2027-01-01 09:00:00.000\" />\n"
    "\t<question_list>\n"
    "\t\t<question_item question_id=\"1\" score=\"10\">\n"
    "\t\t\t<example no=\"1\" right=\"1\">Yes</example>\n"
    "\t\t\t<example no=\"2\" right=\"0\">very+good</example>\n"
    "\t\t\t<remarks />\n"
    "\t\t</question_item>\n"
    "\t\t<question_item question_id=\"2\" score=\"5\">\n"
    "\t\t\t<example no=\"1\" right=\"0\">C++</example>\n"
    "\t\t</question_item>\n"
    "\t</question_list>\n"
    "</survey>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string posted = input.substr(0, nul);
  const std::string document = nul == std::string::npos ? kSurvey : input.substr(nul + 1);

  CSvyAnswer answer("/html/S.html", "/tmp/temp", posted, document);
  if (!answer.ApplyAnswers()) return 0;
  std::vector<AnswerRecord> records;
  int score = 0;
  if (!CSvyAnswer::ReadAnswers(answer.GetDocumentText(), &records, &score)) abort();
  if (score != answer.GetTotalScore()) abort();
  std::vector<RightAnswer> right;
  answer.GetRightAnswers(&right);
  std::string withRemain = answer.GetDocumentText();
  CSvyAnswer::SetRemainDayToXml(&withRemain, 0, static_cast<int64_t>(size) * 4000);
  return 0;
}
