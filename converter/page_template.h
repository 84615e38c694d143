// The page template: converter/page.html.in cut into named fragments, which the converter writes
// one after another with their slots filled.
//
// Template text: a line "@@ name" starts a fragment, which runs to the next such line; lines that
// start with "##" are comments and left out. In a fragment, {{slot}} takes text, which Render
// escapes (html_text.h), and {{{slot}}} takes markup, which Render copies as it is: only markup
// that the converter made itself (its own fragments, constant attributes, validated ids) may go
// there, never a value from a survey document.
//
// Thread safety: a parsed template is only read; BuiltIn() is made once, on first use.
#pragma once

#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

// The fragments of page.html.in, in the order of kFragmentNames.
enum class Fragment : int {
  kPageBegin,
  kMetaBegin,
  kPeriod,
  kRemain,
  kMetaEnd,
  kHeaderEnd,
  kIntroBegin,
  kHistoryNote,
  kScore,
  kRightAnswers,
  kDescription,
  kLinksBegin,
  kLink,
  kLinkText,
  kLinksEnd,
  kIntroEnd,
  kFormBegin,
  kRequiredLegend,
  kQuestionsBegin,
  kQuestionBegin,
  kQuestionDescription,
  kResultRight,
  kResultWrong,
  kResultPoints,
  kRemarksMirror,
  kChoicesBegin,
  kChoice,
  kChoiceView,
  kChoiceViewChosen,
  kChoicesEnd,
  kRemarks,
  kRemarksAnswer,
  kRemarksView,
  kNotAnswered,
  kQuestionEnd,
  kNoQuestions,
  kQuestionsEnd,
  kActions,
  kFormEnd,
  kPageEnd,
  kCount
};

inline constexpr const char* kFragmentNames[] = {
    "page-begin",
    "meta-begin",
    "period",
    "remain",
    "meta-end",
    "header-end",
    "intro-begin",
    "history-note",
    "score",
    "right-answers",
    "description",
    "links-begin",
    "link",
    "link-text",
    "links-end",
    "intro-end",
    "form-begin",
    "required-legend",
    "questions-begin",
    "question-begin",
    "question-description",
    "result-right",
    "result-wrong",
    "result-points",
    "remarks-mirror",
    "choices-begin",
    "choice",
    "choice-view",
    "choice-view-chosen",
    "choices-end",
    "remarks",
    "remarks-answer",
    "remarks-view",
    "not-answered",
    "question-end",
    "no-questions",
    "questions-end",
    "actions",
    "form-end",
    "page-end",
};
static_assert(std::size(kFragmentNames) == static_cast<size_t>(Fragment::kCount));

struct Slot {
  std::string_view name;
  std::string_view value;
};

class PageTemplate {
 public:
  // page.html.in as built into the library; empty (every Render writes nothing) when it does not
  // parse, which the tests rule out.
  static const PageTemplate& BuiltIn();

  // Cuts `text`, which must outlive the template. False, with the reason in `error`, when a
  // fragment is unknown, missing or given twice, or a slot is not closed.
  bool Parse(std::string_view text, std::string* error);
  bool empty() const { return fragments_.empty(); }

  // Appends `fragment` with its slots filled from `slots` (a slot not given stays empty).
  void Render(std::string* out, Fragment fragment, std::initializer_list<Slot> slots = {}) const;

  // The names of the slots of `fragment`, in order (tests).
  std::vector<std::string_view> SlotNames(Fragment fragment) const;

 private:
  struct Piece {
    std::string_view literal;  // copied first
    std::string_view slot;     // then this slot, when not empty
    bool markup = false;       // {{{slot}}}: copied without escaping
  };
  std::vector<std::vector<Piece>> fragments_;
};

}  // namespace converter
