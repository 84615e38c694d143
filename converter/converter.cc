#include "converter/converter.h"

#include <sodium.h>
#include <tinyxml2.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "converter/html_text.h"
#include "converter/page_resources.h"
#include "converter/page_template.h"
#include "platform/file_util.h"
#include "platform/lang_resource.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/ui_language.h"

namespace converter {
namespace {

using tinyxml2::XMLElement;

constexpr char kTag[] = "Quorell";
constexpr char kRoutine[] = "SvyContentsDataToHtml";

// The mark after the text of a question that needs an answer; the controls say `required` to
// assistive technology, so the mark is for the eyes only.
constexpr std::string_view kRequiredMark =
    R"( <span class="required-mark" aria-hidden="true">*</span>)";

// How much of an attribute the page shows, in code points: what the store reads of one.
constexpr size_t kMaxShownAttribute = 1023;

// The page's policy allows exactly its own stylesheet and script: the hash source ("sha256-" and
// the digest in base64) of each element's whole content, computed once.
std::string HashSource(std::string_view content) {
  // libsodium starts once per process, whoever asks first; only its random numbers could fail
  // to start, and the hash needs none.
  if (sodium_init() < 0) WriteLog(kLogNormal, kTag, "[%s] libsodium did not start", kRoutine);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()),
                     content.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("sha256-") + base64;
}
const std::string& StyleHashSource() {
  static const std::string source = HashSource(kPageStyle);
  return source;
}
const std::string& ScriptHashSource() {
  static const std::string source = HashSource(kPageScript);
  return source;
}

struct TextField {
  int id;
  std::string PageTexts::*field;
  std::string_view english;
  platform::PluralForm form = platform::PluralForm::kOther;
};

constexpr TextField kTextFields[] = {
    {kTextPeriod, &PageTexts::period, "Answer period"},
    {kTextTimeLeft, &PageTexts::timeLeft, "Time left"},
    {kTextRemarks, &PageTexts::remarks, "Comments (optional)"},
    {kTextQuestionNumber, &PageTexts::questionNumber, "Question %d"},
    {kTextSaveForLater, &PageTexts::saveForLater, "Save for later"},
    {kTextSubmit, &PageTexts::submit, "Submit"},
    {kTextUnanswered, &PageTexts::unanswered, "Please answer this question."},
    {kTextProgress, &PageTexts::progress, "Answered: %d of %d"},
    {kTextSubmittedNote, &PageTexts::submittedNote,
     "This survey has been submitted. Your answers are shown below and can no longer be changed."},
    {kTextYourAnswer, &PageTexts::yourAnswer, "Your answer"},
    {kTextLinks, &PageTexts::links, "Related links"},
    {kTextNotAnswered, &PageTexts::notAnswered, "Not answered"},
    {kTextWrittenAnswer, &PageTexts::writtenAnswer, "Your answer"},
    {kTextScore, &PageTexts::score, "Your score: %d points"},
    {kTextScore, &PageTexts::scoreOne, "Your score: %d point", platform::PluralForm::kOne},
    {kTextScoreOutOf, &PageTexts::scoreOutOf, "Your score: %d of %d points"},
    {kTextScoreOutOf, &PageTexts::scoreOutOfOne, "Your score: %d of %d point",
     platform::PluralForm::kOne},
    {kTextPointsOutOf, &PageTexts::pointsOutOf, "%d of %d points"},
    {kTextPointsOutOf, &PageTexts::pointsOutOfOne, "%d of %d point", platform::PluralForm::kOne},
    {kTextRightAnswers, &PageTexts::rightAnswers, "Right answers: %d of %d"},
    {kTextRight, &PageTexts::right, "Right"},
    {kTextWrong, &PageTexts::wrong, "Wrong"},
    {kTextRequiredLegend, &PageTexts::requiredLegend, "Questions marked * need an answer."},
    {kTextNoQuestions, &PageTexts::noQuestions, "This survey has no questions."},
    {kTextRemarksView, &PageTexts::remarksView, "Comments"},
    {kTextLinkHint, &PageTexts::linkHint, "Opens in your web browser"},
    {kTextProductName, &PageTexts::productName, "Tarvik Survey"},
};

// ---- Reading the document ----

std::string_view AttributeOf(const XMLElement* element, const char* name) {
  const char* value = element ? element->Attribute(name) : nullptr;
  return value ? std::string_view(value) : std::string_view();
}

// The element's text when its first child is text, else "": what the viewer reads of it too.
std::string_view TextOf(const XMLElement* element) {
  const char* text = element ? element->GetText() : nullptr;
  return text ? std::string_view(text) : std::string_view();
}

const XMLElement* ChildOf(const XMLElement* parent, const char* name) {
  return parent ? parent->FirstChildElement(name) : nullptr;
}

bool IsBlank(std::string_view text) {
  return platform::Trim(text).empty();
}

// One question item of the page: its element, its validated id, the examples that can be shown
// (examples without text cannot be told apart, nor posted: the viewer skips empty values), and
// what it counts when answered right.
struct Item {
  const XMLElement* element;
  std::string_view id;
  std::vector<const XMLElement*> examples;
  bool scored = false;  // one of its examples is marked right
  long long points = 0;

  // Answered in the page by a choice or in words; an item with neither is only read.
  bool answerable() const { return !examples.empty() || ChildOf(element, "remarks"); }
};

// The example that the item's saved answer names (the first of equal numbers), or null.
const XMLElement* ChosenExample(const Item& item) {
  const std::string_view answer = AttributeOf(item.element, "answer");
  if (answer.empty()) return nullptr;
  for (const XMLElement* example : item.examples) {
    if (AttributeOf(example, "no") == answer) return example;
  }
  return nullptr;
}

// The store scores an answer by the chosen example's `right`, compared without regard to case.
bool IsRightExample(const XMLElement* example) {
  return platform::EqualsIgnoreCase(AttributeOf(example, "right"), "1");
}

// What a submitted survey's answers add up to, from the answer document.
struct ScoreSummary {
  long long maximum = 0;  // the points of every scored item
  int scored = 0;         // items with a right example
  int right = 0;          // of those, answered right
};

int LanguageOfScript(Script script, int fallback) {
  switch (script) {
    case Script::kKorean:
      return platform::kLangKorean;
    case Script::kJapanese:
      return platform::kLangJapanese;
    case Script::kChinese:
      return platform::kLangChinese;
    case Script::kOther:
      break;
  }
  return fallback;
}

const char* FontsClass(int languageId) {
  switch (languageId) {
    case platform::kLangKorean:
      return "fonts-ko";
    case platform::kLangJapanese:
      return "fonts-ja";
    case platform::kLangChinese:
      return "fonts-zh";
    default:
      return "fonts-en";
  }
}

std::string LangAttribute(int languageId) {
  return std::string(" lang=\"") + platform::LanguageTag(languageId) + "\"";
}

// ---- Writing the page ----

class PageWriter {
 public:
  PageWriter(const XMLElement* root, bool history, const PageTexts& texts, std::string* out)
      : root_(root), history_(history), texts_(texts), out_(out) {}

  void Write() {
    // A score only in the view of a submitted survey, and only where the survey shows scores.
    showScore_ = history_ && !IsBlank(AttributeOf(root_, "survey_score")) &&
                 platform::AtoI(AttributeOf(ChildOf(root_, "show"), "show_score")) != 0;
    CollectItems();
    ChooseLanguages();
    WriteHeader();
    WriteIntro();
    if (!history_) Render(Fragment::kFormBegin, {{"unanswered", texts_.unanswered}});
    WriteQuestions();
    if (!history_) {
      Render(Fragment::kActions, {{"progress", texts_.progress},
                                  {"save", texts_.saveForLater},
                                  {"submit", texts_.submit},
                                  {"uilang", uiLang_}});
      Render(Fragment::kFormEnd);
    }
    Render(Fragment::kPageEnd, {{"script", kPageScript}});
  }

  size_t questions() const { return items_.size(); }
  size_t leftOut() const { return leftOut_; }

 private:
  void Render(Fragment fragment, std::initializer_list<Slot> slots = {}) {
    page_.Render(out_, fragment, slots);
  }

  // The items that can be shown: a positive decimal id, not given to an earlier item.
  void CollectItems() {
    std::unordered_set<std::string_view> ids;
    const XMLElement* list = ChildOf(root_, "question_list");
    for (const XMLElement* item = ChildOf(list, "question_item"); item;
         item = item->NextSiblingElement("question_item")) {
      const std::string_view id = AttributeOf(item, "question_id");
      if (!IsQuestionId(id) || !ids.insert(id).second) {
        ++leftOut_;
        continue;
      }
      Item entry{item, id, {}};
      for (const XMLElement* example = ChildOf(item, "example"); example;
           example = example->NextSiblingElement("example")) {
        if (TextOf(example).empty()) continue;
        entry.examples.push_back(example);
        entry.scored = entry.scored || IsRightExample(example);
      }
      entry.points = platform::AtoI(AttributeOf(item, "score"));
      items_.push_back(std::move(entry));
    }
  }

  ScoreSummary Summarize() const {
    ScoreSummary summary;
    for (const Item& item : items_) {
      if (!item.scored) continue;
      ++summary.scored;
      summary.maximum += item.points;
      const XMLElement* chosen = ChosenExample(item);
      if (chosen && IsRightExample(chosen)) ++summary.right;
    }
    return summary;
  }

  // The page's language is the user's; the survey's texts may be in another, which decides the
  // font stack (the glyph forms of Han characters) and marks the survey's parts for reading aloud.
  void ChooseLanguages() {
    ScriptCounter counter;
    counter.Add(TextOf(ChildOf(root_, "title")));
    counter.Add(TextOf(ChildOf(root_, "description")));
    for (const Item& item : items_) {
      counter.Add(TextOf(ChildOf(item.element, "question")));
      for (const XMLElement* example = ChildOf(item.element, "example"); example;
           example = example->NextSiblingElement("example")) {
        counter.Add(TextOf(example));
      }
    }
    const int documentLanguage = LanguageOfScript(counter.Result(), texts_.languageId);
    fontsClass_ = FontsClass(documentLanguage);
    if (documentLanguage != texts_.languageId) {
      docLang_ = LangAttribute(documentLanguage);
      uiLang_ = LangAttribute(texts_.languageId);
    }
  }

  void WriteHeader() {
    std::string_view title = TextOf(ChildOf(root_, "title"));
    if (IsBlank(title)) title = texts_.productName;
    Render(Fragment::kPageBegin, {{"lang", platform::LanguageTag(texts_.languageId)},
                                  {"title", title},
                                  {"style", kPageStyle},
                                  {"stylehash", StyleHashSource()},
                                  {"scripthash", ScriptHashSource()},
                                  {"mode", history_ ? "history" : "answering"},
                                  {"fonts", fontsClass_},
                                  {"doclang", docLang_}});

    const XMLElement* period = ChildOf(root_, "period");
    const std::string start = PeriodTimeText(AttributeOf(period, "start"));
    const std::string end = PeriodTimeText(AttributeOf(period, "end"));
    const std::string_view remain =
        platform::CutCodePoints(platform::Trim(AttributeOf(period, "remain")), kMaxShownAttribute);
    const bool hasPeriod = !start.empty() || !end.empty();
    if (hasPeriod || !remain.empty()) {
      Render(Fragment::kMetaBegin);
      if (hasPeriod) {
        Render(Fragment::kPeriod, {{"label", texts_.period}, {"start", start}, {"end", end}});
      }
      // A submitted survey is looked back at: no time is left to answer it.
      if (!remain.empty() && !history_)
        Render(Fragment::kRemain, {{"label", texts_.timeLeft}, {"value", remain}});
      Render(Fragment::kMetaEnd);
    }
    Render(Fragment::kHeaderEnd);
  }

  void WriteIntro() {
    const std::string_view description = TextOf(ChildOf(root_, "description"));
    const XMLElement* links = ChildOf(root_, "links");
    const XMLElement* firstLink = ChildOf(links, "link");
    if (!history_ && IsBlank(description) && !firstLink) return;

    Render(Fragment::kIntroBegin);
    if (history_) {
      Render(Fragment::kHistoryNote, {{"text", texts_.submittedNote}, {"uilang", uiLang_}});
      if (showScore_) WriteScore(platform::AtoI(AttributeOf(root_, "survey_score")));
    }
    if (!IsBlank(description)) {
      Render(Fragment::kDescription, {{"text", description}, {"doclang", docLang_}});
    }
    if (firstLink) {
      Render(Fragment::kLinksBegin,
             {{"title", texts_.links}, {"uilang", uiLang_}, {"doclang", docLang_}});
      for (const XMLElement* link = firstLink; link; link = link->NextSiblingElement("link")) {
        const std::string_view href = platform::Trim(AttributeOf(link, "href"), " \t\n\r\f");
        std::string_view text = TextOf(link);
        if (IsBlank(text)) text = href;
        if (IsBlank(text)) continue;
        if (IsWebAddress(href)) {
          Render(Fragment::kLink, {{"href", href}, {"hint", texts_.linkHint}, {"text", text}});
        } else {
          Render(Fragment::kLinkText, {{"text", text}});
        }
      }
      Render(Fragment::kLinksEnd);
    }
    Render(Fragment::kIntroEnd);
  }

  // The total as the store counted it, out of the most there was, and the right answers; a
  // survey whose document marks no right answer has only its total.
  void WriteScore(long long total) {
    const ScoreSummary summary = Summarize();
    if (summary.scored == 0) {
      Render(
          Fragment::kScore,
          {{"text", FormatNumbers(texts_.InFormOf(total, texts_.scoreOne, texts_.score), {total})},
           {"uilang", uiLang_}});
      return;
    }
    const std::string& scoreText =
        texts_.InFormOf(summary.maximum, texts_.scoreOutOfOne, texts_.scoreOutOf);
    Render(Fragment::kScore,
           {{"text", FormatNumbers(scoreText, {total, summary.maximum})}, {"uilang", uiLang_}});
    Render(Fragment::kRightAnswers,
           {{"text", FormatNumbers(texts_.rightAnswers, {summary.right, summary.scored})},
            {"uilang", uiLang_}});
  }

  void WriteQuestions() {
    Render(Fragment::kQuestionsBegin, {{"doclang", docLang_}});
    const bool answerable = std::any_of(items_.begin(), items_.end(),
                                        [](const Item& item) { return item.answerable(); });
    if (!history_ && answerable)
      Render(Fragment::kRequiredLegend, {{"text", texts_.requiredLegend}, {"uilang", uiLang_}});
    int number = 0;
    for (const Item& item : items_)
      WriteQuestion(item, ++number);
    if (items_.empty())
      Render(Fragment::kNoQuestions, {{"text", texts_.noQuestions}, {"uilang", uiLang_}});
    Render(Fragment::kQuestionsEnd);
  }

  void WriteQuestion(const Item& item, int number) {
    const XMLElement* element = item.element;
    const std::string_view description = TextOf(ChildOf(element, "description"));
    const XMLElement* remarks = ChildOf(element, "remarks");
    const std::string_view remark = TextOf(remarks);
    const std::vector<const XMLElement*>& examples = item.examples;
    const XMLElement* chosen = ChosenExample(item);

    const std::string id(item.id);
    const std::string numberText = FormatNumbers(texts_.questionNumber, {number});
    const std::string describedBy =
        IsBlank(description) ? "" : " aria-describedby=\"q" + id + "-desc\"";
    std::string_view kind;
    if (!history_) {
      if (!examples.empty())
        kind = " data-kind=\"choice\"";
      else if (remarks)
        kind = " data-kind=\"text\"";
    }
    Render(Fragment::kQuestionBegin, {{"id", id},
                                      {"kind", kind},
                                      {"describedby", describedBy},
                                      {"number", numberText},
                                      {"text", TextOf(ChildOf(element, "question"))},
                                      {"required", kind.empty() ? "" : kRequiredMark},
                                      {"uilang", uiLang_}});
    if (!IsBlank(description))
      Render(Fragment::kQuestionDescription, {{"id", id}, {"text", description}});
    if (showScore_ && item.scored) WriteResult(item, chosen);

    if (history_) {
      WriteSubmittedAnswer(id, examples, chosen, remarks, remark);
    } else if (!examples.empty()) {
      // The remark's field comes before the answer's: the viewer gives a remark to the answer
      // that follows it.
      if (remarks) Render(Fragment::kRemarksMirror, {{"id", id}, {"text", remark}});
      Render(Fragment::kChoicesBegin);
      for (const XMLElement* example : examples) {
        const std::string_view text = TextOf(example);
        Render(Fragment::kChoice, {{"id", id},
                                   {"value", text},
                                   {"text", text},
                                   {"checked", example == chosen ? " checked" : ""}});
      }
      Render(Fragment::kChoicesEnd);
      if (remarks) {
        Render(Fragment::kRemarks,
               {{"id", id}, {"label", texts_.remarks}, {"text", remark}, {"uilang", uiLang_}});
      }
    } else if (remarks) {
      Render(Fragment::kRemarksAnswer,
             {{"id", id}, {"label", texts_.writtenAnswer}, {"text", remark}, {"uilang", uiLang_}});
    }
    Render(Fragment::kQuestionEnd);
  }

  // A scored question of a submitted survey: right or wrong, and its points out of the most it
  // counts; one left unanswered has its points alone (the page says it was not answered).
  void WriteResult(const Item& item, const XMLElement* chosen) {
    const bool right = chosen && IsRightExample(chosen);
    const std::string points =
        FormatNumbers(texts_.InFormOf(item.points, texts_.pointsOutOfOne, texts_.pointsOutOf),
                      {right ? item.points : 0, item.points});
    if (!chosen) {
      Render(Fragment::kResultPoints, {{"points", points}, {"uilang", uiLang_}});
    } else if (right) {
      Render(Fragment::kResultRight,
             {{"verdict", texts_.right}, {"points", points}, {"uilang", uiLang_}});
    } else {
      Render(Fragment::kResultWrong,
             {{"verdict", texts_.wrong}, {"points", points}, {"uilang", uiLang_}});
    }
  }

  void WriteSubmittedAnswer(const std::string& id, const std::vector<const XMLElement*>& examples,
                            const XMLElement* chosen, const XMLElement* remarks,
                            std::string_view remark) {
    if (!examples.empty()) {
      Render(Fragment::kChoicesBegin);
      for (const XMLElement* example : examples) {
        if (example == chosen) {
          Render(Fragment::kChoiceViewChosen, {{"id", id},
                                               {"text", TextOf(example)},
                                               {"badge", texts_.yourAnswer},
                                               {"uilang", uiLang_}});
        } else {
          Render(Fragment::kChoiceView, {{"id", id}, {"text", TextOf(example)}});
        }
      }
      Render(Fragment::kChoicesEnd);
    }
    const bool hasRemark = remarks && !IsBlank(remark);
    if (hasRemark) {
      Render(Fragment::kRemarksView,
             {{"label", examples.empty() ? texts_.writtenAnswer : texts_.remarksView},
              {"text", remark},
              {"uilang", uiLang_}});
    }
    const bool answered = examples.empty() ? hasRemark || !remarks : chosen != nullptr;
    if (!answered)
      Render(Fragment::kNotAnswered, {{"text", texts_.notAnswered}, {"uilang", uiLang_}});
  }

  const PageTemplate& page_ = PageTemplate::BuiltIn();
  const XMLElement* root_;
  bool history_;
  const PageTexts& texts_;
  std::string* out_;
  std::vector<Item> items_;
  size_t leftOut_ = 0;
  bool showScore_ = false;  // a submitted survey whose scores are shown
  const char* fontsClass_ = "fonts-en";
  std::string docLang_;  // ` lang="…"` on the survey's own texts when their language differs
  std::string uiLang_;   // ` lang="…"` on the page's texts among them
};

// The process's texts, read once: the language tables do not change while it runs.
const PageTexts& ProcessTexts() {
  static const PageTexts* const texts =
      new PageTexts(PageTexts::Load(platform::CLangResource::Instance()));
  return *texts;
}

}  // namespace

PageTexts PageTexts::Load(const platform::CLangResource& language) {
  PageTexts texts;
  texts.languageId = language.languageId();
  for (const TextField& field : kTextFields) {
    std::string text = language.LoadString(field.id, field.form);
    texts.*field.field = text.empty() ? std::string(field.english) : std::move(text);
  }
  return texts;
}

const std::string& PageTexts::InFormOf(long long number, const std::string& one,
                                       const std::string& other) const {
  return platform::PluralFormOf(languageId, number) == platform::PluralForm::kOne ? one : other;
}

std::string_view PageTexts::BuiltInEnglish(int id, platform::PluralForm form) {
  for (const TextField& field : kTextFields) {
    if (field.id == id && field.form == form) return field.english;
  }
  // A text with one form has it for every number.
  for (const TextField& field : kTextFields) {
    if (field.id == id && field.form == platform::PluralForm::kOther) return field.english;
  }
  return {};
}

bool ContentsToHtml(std::string_view document, int32_t svyType, const PageTexts& texts,
                    std::string* html, std::string* error) {
  auto fail = [error](std::string reason) {
    if (error) *error = std::move(reason);
    return false;
  };
  if (!html) return fail("no output given");
  if (PageTemplate::BuiltIn().empty()) return fail("the built-in page template is damaged");
  if (document.empty()) return fail("the document is empty");

  tinyxml2::XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
  if (const tinyxml2::XMLError result = xml.Parse(document.data(), document.size());
      result != tinyxml2::XML_SUCCESS) {
    return fail(std::string("the document does not parse: ") +
                tinyxml2::XMLDocument::ErrorIDToName(result) + " at line " +
                std::to_string(xml.ErrorLineNum()));
  }
  const XMLElement* root = xml.RootElement();
  if (!root) return fail("the document has no root element");
  if (!platform::EqualsIgnoreCase(root->Name(), "survey")) {
    return fail("the root element is \"" + std::string(platform::CutCodePoints(root->Name(), 64)) +
                "\", not survey");
  }

  html->clear();
  html->reserve(kPageTemplate.size() + kPageStyle.size() + kPageScript.size() +
                document.size() / 2 * 5);
  PageWriter writer(root, svyType == kSvyTypeHistoryDetail, texts, html);
  writer.Write();
  if (writer.leftOut() > 0) {
    WriteLog(kLogNormal, kTag, "[%s] %zu question item(s) left out: no usable question_id",
             kRoutine, writer.leftOut());
  }
  return true;
}

bool WriteContentsHtml(const char* document, uint32_t length, const char* htmlPath,
                       int32_t svyType) {
  if (!htmlPath || !*htmlPath) {
    WriteLog(kLogNormal, kTag, "[%s] no page path given", kRoutine);
    return false;
  }
  if (!document && length > 0) {
    WriteLog(kLogNormal, kTag, "[%s] no document given for %s", kRoutine, htmlPath);
    return false;
  }
  std::string html;
  std::string error;
  const std::string_view text = document ? std::string_view(document, length) : std::string_view();
  if (!ContentsToHtml(text, svyType, ProcessTexts(), &html, &error)) {
    WriteLog(kLogNormal, kTag, "[%s] cannot make %s from the survey document (%u bytes): %s",
             kRoutine, htmlPath, length, error.c_str());
    return false;
  }
  // The page holds the user's saved answers: for the user's own processes only.
  if (!platform::WriteFileAtomic(htmlPath, html, 0600)) {
    WriteLog(kLogNormal, kTag, "[%s] cannot write %s", kRoutine, htmlPath);
    return false;
  }
  WriteLog(kLogNormal, kTag, "[%s] wrote %s (%zu bytes, display %d)", kRoutine, htmlPath,
           html.size(), static_cast<int>(svyType));
  return true;
}

}  // namespace converter
