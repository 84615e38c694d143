// Converts any bytes as a survey document into the survey page, for answering (svyType 1) and
// read only (4). A page must hold the converter's own markup only: its own elements and
// attributes, one script element, one form and one frame when answering, none read only, and
// links to web addresses alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "converter/converter.h"
#include "platform/lang_resource.h"
#include "platform/ui_language.h"

namespace {

bool OneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view candidate : words) {
    if (word == candidate) return true;
  }
  return false;
}

bool IsWebAddress(std::string_view value) {
  std::string start(value.substr(0, 8));
  for (char& c : start)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return start.rfind("https://", 0) == 0 || start.rfind("http://", 0) == 0;
}

// Walks the page's tags as a browser's tokenizer would (the page quotes every attribute value
// with double quotes) and stops the run at anything that is not the converter's own markup.
void CheckPage(std::string_view html, bool history) {
  size_t scripts = 0, forms = 0, frames = 0;
  for (size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i)) {
    if (i + 1 == html.size()) abort();
    const char next = html[i + 1];
    if (next == '!' || next == '/') {
      i = html.find('>', i);
      if (i == std::string_view::npos) abort();
      continue;
    }
    // Text never holds a raw "<": the document's "<" is always escaped.
    if (!(next >= 'a' && next <= 'z')) abort();
    size_t at = i + 1;
    const size_t nameEnd = html.find_first_of(" >", at);
    if (nameEnd == std::string_view::npos) abort();
    const std::string_view element = html.substr(at, nameEnd - at);
    if (!OneOf(element,
               {"html",  "head",     "meta",   "title",  "style", "body",  "header",   "div",
                "h1",    "h2",       "dl",     "dt",     "dd",    "main",  "p",        "nav",
                "ul",    "li",       "a",      "span",   "form",  "input", "fieldset", "legend",
                "label", "textarea", "button", "iframe", "script"}))
      abort();
    scripts += element == "script";
    forms += element == "form";
    frames += element == "iframe";
    at = nameEnd;
    while (html.at(at) != '>') {
      if (html[at] == ' ') {
        ++at;
        continue;
      }
      const size_t attributeEnd = html.find_first_of("= >", at);
      if (attributeEnd == std::string_view::npos) abort();
      const std::string_view attribute = html.substr(at, attributeEnd - at);
      if (!OneOf(attribute, {"lang",
                             "charset",
                             "http-equiv",
                             "content",
                             "name",
                             "class",
                             "id",
                             "role",
                             "aria-labelledby",
                             "aria-describedby",
                             "aria-live",
                             "href",
                             "title",
                             "method",
                             "action",
                             "target",
                             "accept-charset",
                             "data-unanswered",
                             "data-kind",
                             "type",
                             "value",
                             "checked",
                             "disabled",
                             "for",
                             "rows",
                             "data-mirror",
                             "data-answer",
                             "data-format",
                             "dir",
                             "required",
                             "aria-hidden",
                             "hidden"}))
        abort();
      at = attributeEnd;
      if (html[at] != '=') continue;
      if (html.at(at + 1) != '"') abort();
      const size_t close = html.find('"', at + 2);
      if (close == std::string_view::npos) abort();
      if (attribute == "href" && !IsWebAddress(html.substr(at + 2, close - at - 2))) abort();
      at = close + 1;
    }
    i = at;
    // The stylesheet's and script's text is the converter's own.
    if (element == "script" || element == "style") {
      i = html.find(element == "script" ? "</script>" : "</style>", i);
      if (i == std::string_view::npos) abort();
    }
  }
  if (scripts != 1 || forms != (history ? 0u : 1u) || frames != forms) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const converter::PageTexts texts =
      converter::PageTexts::Load(platform::CLangResource("/nonexistent", platform::kLangKorean));
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  for (int32_t svyType : {1, 4}) {
    std::string html;
    if (converter::ContentsToHtml(document, svyType, texts, &html)) CheckPage(html, svyType == 4);
  }
  return 0;
}
