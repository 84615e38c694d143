// The contents converter: a survey document into the standalone HTML page that the survey window
// shows. The document is the survey's source document or the answer document of a save for later
// (docs/store-format.md); the page carries its stylesheet and script inline, loads nothing, and
// posts the answers through its form (converter/page.html.in tells the protocol).
//
// The shared library libquorellcontentsconverter.so (contents_converter.h) is a thin C wrapper of
// WriteContentsHtml; tests, tools and benchmarks call these functions directly.
//
// Thread safety: every function may be called from any thread; nothing is shared but the
// built-in template and, in WriteContentsHtml, the process's page texts, both made once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/lang_resource.h"

namespace converter {

// svyType of the read-only view of a submitted survey (the history detail); every other value is
// a display for answering.
inline constexpr int32_t kSvyTypeHistoryDetail = 4;

// The page's texts in the language tables (res/lang/*.ini).
enum PageTextId : int {
  kTextPeriod = 1700,          // label of the answer period
  kTextTimeLeft = 1701,        // label of the remaining time
  kTextRemarks = 1702,         // label of the remark box beside the choices
  kTextQuestionNumber = 1703,  // "Question %d"
  kTextSaveForLater = 1704,    // button
  kTextSubmit = 1705,          // button
  kTextUnanswered = 1706,      // hint on a question left unanswered at Submit
  kTextProgress = 1707,        // "Answered: %d / %d"
  kTextSubmittedNote = 1708,   // note above a submitted survey
  kTextYourAnswer = 1709,      // mark of the chosen example in the submitted survey
  kTextLinks = 1710,           // heading of the links
  kTextNotAnswered = 1711,     // a submitted survey's question without an answer
  kTextWrittenAnswer = 1712,   // label of the box of a question answered in words
  kTextScore = 1713,           // "Your score: %d points", in singular and plural
  kTextNoQuestions = 1714,     // a survey without questions
  kTextRemarksView = 1715,     // label of a submitted remark
  kTextLinkHint = 1716,        // tooltip of a link: it opens in the browser
  kTextRequiredLegend = 1717,  // above the questions: what the mark * means
  kTextScoreOutOf = 1718,      // "Your score: %d of %d points", in the form of the maximum
  kTextRightAnswers = 1719,    // "Right answers: %d of %d"
  kTextRight = 1720,           // a submitted question answered right
  kTextWrong = 1721,           // ... and answered wrong
  kTextPointsOutOf = 1722,     // a question's "%d of %d points", in the form of the maximum
  kTextProductName = 1603,     // the page title when the survey has none
};

// Every text the page uses, in the user's language.
struct PageTexts {
  int languageId = 1033;  // platform/ui_language.h
  std::string period, timeLeft, remarks, questionNumber, saveForLater, submit, unanswered, progress,
      submittedNote, yourAnswer, links, notAnswered, writtenAnswer, noQuestions, remarksView,
      linkHint, productName, requiredLegend, rightAnswers, right, wrong;
  // Texts shown with a number, in the singular form ("one") and the plural ("other").
  std::string scoreOne, score, scoreOutOfOne, scoreOutOf, pointsOutOfOne, pointsOutOf;

  // `one` or `other`, in the form that `languageId` gives `number` (platform::PluralFormOf).
  const std::string& InFormOf(long long number, const std::string& one,
                              const std::string& other) const;

  // The texts of `language`'s tables; a text that no table has takes its built-in English, so a
  // damaged installation still gives a page that can be answered.
  static PageTexts Load(const platform::CLangResource& language);
  // The built-in English text of `id` in `form` (a text with one form: that one), "" for an id
  // the page does not use.
  static std::string_view BuiltInEnglish(int id,
                                         platform::PluralForm form = platform::PluralForm::kOther);
};

// Makes the page of `document` for the display `svyType` into `html`. False, with the reason in
// `error`, when the document does not parse or its root element is not `survey` (compared without
// regard to case). Question items whose question_id is not a positive decimal number, or repeats
// an earlier one, are left out: their fields could not be posted back.
//
// Every question of a page for answering needs an answer: its text ends with the mark *, its
// controls are `required`, and a legend above the questions says so. The view of a submitted
// survey that shows scores gives the score out of the most there was, the count of right
// answers, and each scored question's result; it does not show which answer was the right one,
// since the survey may be taken again.
bool ContentsToHtml(std::string_view document, int32_t svyType, const PageTexts& texts,
                    std::string* html, std::string* error = nullptr);

// What SvyContentsDataToHtml does: converts `length` bytes of `document` with the texts of the
// process's language (platform::CLangResource::Instance()) and replaces the file `htmlPath` with
// the page (platform::WriteFileAtomic, mode 0600). False, and a log line, for a null or empty
// path, a document that does not convert, or a failed write.
bool WriteContentsHtml(const char* document, uint32_t length, const char* htmlPath,
                       int32_t svyType);

}  // namespace converter
