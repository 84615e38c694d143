/*
 * Tests the survey page converter: ContentsToHtml, WriteContentsHtml, PageTexts, the page
 * template, the text helpers and the shared library's exported function. The tests do not compare
 * page strings. They run each page through a small tokenizer that follows the HTML parsing rules,
 * then check what a browser would build: elements, decoded attributes, visible text and the fields
 * the form posts. A Document value assembles survey XML from parts that each test replaces one at
 * a time. Texts loads the shipped language tables once and caches them, and Convert fails the
 * running test when a conversion is refused.
 */
#include "converter/converter.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "converter/contents_converter.h"
#include "converter/html_text.h"
#include "converter/page_template.h"
#include "platform/file_util.h"
#include "platform/lang_resource.h"
#include "platform/library_loader.h"
#include "platform/text.h"
#include "platform/ui_language.h"
#include "tests/test_util.h"

namespace converter {
namespace {

// ---- What a browser's parser makes of a page, as far as these tests need it ----
//
// A tokenizer after the HTML standard's rules for the constructs a page can hold: tags with
// quoted or unquoted attributes, comments, the doctype, raw text in script and style, escapable
// raw text in title and textarea. Text and attribute values come back decoded. A value from the
// document that escaped its escaping shows up here as an element or attribute of its own.

struct Token {
  // kStart and kEnd carry a tag name; only kStart carries attributes, since end-tag attributes are
  // skipped without being kept; kText carries one run of text.
  enum Kind { kStart, kEnd, kText } kind;
  // Empty for text tokens, so a check on `name` alone never mistakes a text token for a tag.
  std::string name;  // lower case, for tags
  // Kept in source order with lower-cased names and decoded values; a repeated attribute stays
  // twice, and a name without '=' gets an empty value.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;

  // Returns the first attribute whose name matches exactly, so callers pass lower case. The
  // optional result lets a present but empty attribute be told apart from a missing one.
  std::optional<std::string> Attribute(std::string_view attribute) const {
    for (const auto& [key, value] : attributes) {
      if (key == attribute) return value;
    }
    return std::nullopt;
  }
  // Presence only, which is all that boolean attributes such as checked, disabled and required
  // need.
  bool Has(std::string_view attribute) const { return Attribute(attribute).has_value(); }
};

// Byte-wise ASCII lowering; the cast to unsigned char keeps bytes above 127 from reaching tolower
// as negative values, and in the default C locale such bytes come back unchanged.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Decodes only the six references that the converter's escaping produces. Any other reference, or
// an '&' with no later ';', stays as written. For example, "&amp;amp;" decodes the first reference
// to '&', then copies "amp;" as plain text, giving "&amp;".
std::string Decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    // The name runs to the next ';' anywhere further on, so "&a b;" yields the name "a b", which
    // matches no entry and is kept literally.
    const size_t semicolon = text.find(';', i);
    const std::string_view name =
        semicolon == std::string_view::npos ? "" : text.substr(i + 1, semicolon - i - 1);
    static const std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"#39", "'"}, {"#13", "\r"}};
    bool decoded = false;
    for (const auto& [entity, character] : kNamed) {
      if (name == entity) {
        out += character;
        // Puts `i` on the ';'; the loop's ++i then steps past it.
        i = semicolon;
        decoded = true;
        break;
      }
    }
    // For an unknown reference only the '&' is emitted here; the characters of its name are copied
    // one by one on the following iterations.
    if (!decoded) out += '&';
  }
  return out;
}

// Makes one left-to-right pass over the page. Comments are dropped, any other "<!" construct is
// skipped up to the next '>', and a '<' that begins no tag becomes text. A tag reads its name,
// then attributes up to '>'. After a script, style, title or textarea start tag, everything up to
// the first case-insensitive "</name" becomes a single text token.
std::vector<Token> Tokenize(std::string_view html) {
  std::vector<Token> tokens;
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  };
  auto isAlpha = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  // Merges adjacent text so that text broken by a skipped comment or a stray '<' reads as one
  // token; empty text adds nothing.
  auto addText = [&](std::string text) {
    if (text.empty()) return;
    if (!tokens.empty() && tokens.back().kind == Token::kText)
      tokens.back().text += text;
    else
      tokens.push_back({Token::kText, "", {}, std::move(text)});
  };
  size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      // The min() turns a missing '<' (npos) into the end of the page, so trailing text is still
      // taken.
      const size_t next = std::min(html.find('<', i), html.size());
      addText(Decode(html.substr(i, next - i)));
      i = next;
      continue;
    }
    // An unterminated comment swallows the rest of the page.
    if (html.substr(i, 4) == "<!--") {
      const size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    // Covers the doctype. With no '>' left, min() gives size and +1 moves past it, which ends the
    // scan.
    if (i + 1 < html.size() && html[i + 1] == '!') {
      i = std::min(html.find('>', i), html.size()) + 1;
      continue;
    }
    // "</" counts as an end tag only when a letter follows it; otherwise the '<' falls through to
    // the text case below.
    const bool end = i + 2 < html.size() && html[i + 1] == '/' && isAlpha(html[i + 2]);
    // A '<' followed by anything but a letter, such as "< 3" or "<=", is plain text. This is how a
    // correctly escaped value must read back.
    if (!end && !(i + 1 < html.size() && isAlpha(html[i + 1]))) {
      addText("<");
      ++i;
      continue;
    }
    i += end ? 2 : 1;
    Token tag{end ? Token::kEnd : Token::kStart, "", {}, ""};
    // The tag name stops at whitespace, '/' or '>', so "<br/>" gives the name "br".
    while (i < html.size() && !isSpace(html[i]) && html[i] != '/' && html[i] != '>')
      tag.name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[i++])));
    while (i < html.size() && html[i] != '>') {
      // A '/' between attributes is skipped like whitespace, so a self-closing slash adds no
      // attribute.
      if (isSpace(html[i]) || html[i] == '/') {
        ++i;
        continue;
      }
      std::string name;
      // The first character is taken unconditionally, even '=', which guarantees progress on every
      // pass of the attribute loop.
      do {
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[i++])));
      } while (i < html.size() && !isSpace(html[i]) && html[i] != '/' && html[i] != '>' &&
               html[i] != '=');
      while (i < html.size() && isSpace(html[i]))
        ++i;
      std::string value;
      if (i < html.size() && html[i] == '=') {
        ++i;
        while (i < html.size() && isSpace(html[i]))
          ++i;
        if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
          const char quote = html[i++];
          // A quoted value runs to its matching quote across spaces and '>'. A quote that escaped
          // its escaping therefore ends the value early, and the rest turns into extra attributes
          // that ExpectOnlyOwnMarkup reports.
          const size_t close = std::min(html.find(quote, i), html.size());
          value = Decode(html.substr(i, close - i));
          // close + 1 steps over the closing quote.
          i = close + 1;
        } else {
          const size_t start = i;
          // An unquoted value ends only at whitespace or '>', so it can contain '/' and '='.
          while (i < html.size() && !isSpace(html[i]) && html[i] != '>')
            ++i;
          value = Decode(html.substr(start, i - start));
        }
      }
      tag.attributes.emplace_back(std::move(name), std::move(value));
    }
    ++i;  // '>'
    // Copied before the move, because `tag` is empty afterwards.
    const std::string name = tag.name;
    const bool start = tag.kind == Token::kStart;
    tokens.push_back(std::move(tag));
    // Script and style content stays raw, while title and textarea content is decoded. The content
    // token is pushed even when empty, so every textarea start tag is directly followed by a text
    // token; PostedFields depends on this.
    if (start && (name == "script" || name == "style" || name == "title" || name == "textarea")) {
      // Searches a lower-cased copy of the rest of the page, so "</SCRIPT" also ends the element.
      // With no closing tag, the content runs to the end of the page.
      const size_t close = std::min(Lower(html.substr(i)).find("</" + name), html.size() - i) + i;
      std::string content(html.substr(i, close - i));
      if (name == "title" || name == "textarea") content = Decode(content);
      // Drops one leading newline, as browsers do in a textarea. A value that starts with a
      // newline survives only when the page writes an extra one before it, which the question 9
      // remark checks.
      if (name == "textarea" && !content.empty() && content[0] == '\n') content.erase(0, 1);
      tokens.push_back({Token::kText, "", {}, std::move(content)});
      i = close;
    }
  }
  return tokens;
}

// Pointers into `tokens`, in document order; they stay valid only while that vector is neither
// changed nor destroyed.
std::vector<const Token*> StartTags(const std::vector<Token>& tokens, std::string_view name) {
  std::vector<const Token*> found;
  for (const Token& token : tokens) {
    if (token.kind == Token::kStart && token.name == name) found.push_back(&token);
  }
  return found;
}

// The text inside the first element that `match` accepts, tags left out.
template <typename Match>
std::string TextInside(const std::vector<Token>& tokens, Match match) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != Token::kStart || !match(tokens[i])) continue;
    std::string text;
    // Counts nested start tags with the same name, so the end tag that matches the found element
    // closes it rather than an inner one. Text of nested elements of any name is included.
    int depth = 0;
    for (size_t k = i + 1; k < tokens.size(); ++k) {
      const Token& token = tokens[k];
      if (token.kind == Token::kText) text += token.text;
      if (token.name != tokens[i].name) continue;
      if (token.kind == Token::kStart) ++depth;
      // The post-decrement compares before decrementing: the first end tag met at depth zero
      // closes the element. With no such tag, the text runs to the end of the tokens.
      if (token.kind == Token::kEnd && depth-- == 0) break;
    }
    return text;
  }
  return "";
}

// Pads both the class list and the wanted name with spaces, so "meta" matches class="meta x" but
// not "meta-item". Only spaces separate classes here.
std::string TextOfClass(const std::vector<Token>& tokens, std::string_view className) {
  return TextInside(tokens, [&](const Token& token) {
    const std::string classes = " " + token.Attribute("class").value_or("") + " ";
    return classes.find(" " + std::string(className) + " ") != std::string::npos;
  });
}

// All text of the page outside script and style, as the user reads it.
std::string VisibleText(const std::vector<Token>& tokens) {
  // Every tag resets `hidden`, and only a script or style start tag sets it. Since Tokenize puts
  // their content directly after the start tag, exactly that content is left out.
  std::string text;
  bool hidden = false;
  for (const Token& token : tokens) {
    if (token.kind != Token::kText) {
      hidden = token.kind == Token::kStart && (token.name == "script" || token.name == "style");
      continue;
    }
    if (!hidden) text += token.text;
  }
  return text;
}

using Field = std::pair<std::string, std::string>;

// The fields that the form posts, in the order the browser encodes them (tree order): hidden
// inputs, checked radios and named text boxes, unless disabled.
std::vector<Field> PostedFields(const std::vector<Token>& tokens) {
  // Only start tags between a form start tag and its end tag count, and only named, non-disabled
  // ones. A radio without a value posts "on", as browsers send. Buttons, unchecked radios and
  // unnamed boxes post nothing.
  std::vector<Field> fields;
  bool inForm = false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    // Any form token sets the flag: true on its start tag, false on its end tag.
    if (token.name == "form") inForm = token.kind == Token::kStart;
    if (!inForm || token.kind != Token::kStart || token.Has("disabled")) continue;
    const std::optional<std::string> name = token.Attribute("name");
    if (!name) continue;
    const std::string type = token.Attribute("type").value_or("");
    if (token.name == "input" && (type == "hidden" || (type == "radio" && token.Has("checked"))))
      fields.emplace_back(*name, token.Attribute("value").value_or("on"));
    // Safe to read i + 1 because Tokenize always emits a text token after a textarea start tag.
    if (token.name == "textarea") fields.emplace_back(*name, tokens[i + 1].text);
  }
  return fields;
}

// ---- Survey documents ----

std::string XmlEscaped(std::string_view text) {
  // Escapes the five XML special characters, so a value placed in a document reaches the converter
  // as exactly its raw characters once the XML parser has read it.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The default is an answerable survey with a period, show flags, a title and two scored questions,
// the second with a remark box. Each test overwrites only the part it varies; description and
// links start empty.
struct Document {
  // Tests append further root attributes, such as survey_score, to this string.
  std::string rootAttributes = R"(survey_id="S1")";
  std::string period =
      R"(<period start="2026-12-01 09:00:00.000" end="2027-06-30 18:00:00.000" />)";
  std::string show = R"(<show close_btn="1" show_score="1" />)";
  std::string title = "<title>Security check</title>";
  std::string description;
  std::string links;
  std::string questions =
      R"(<question_item question_id="1" score="10">
  <question>Which password is strong?</question>
  <example no="1" right="0">Company2027</example>
  <example no="2" right="1">A long passphrase</example>
</question_item>
<question_item question_id="2" score="10">
  <question>Lock the screen?</question>
  <example no="1" right="1">Yes</example>
  <example no="2" right="0">No</example>
  <remarks />
</question_item>)";

  // Joins the parts in a fixed order, always inside a question_list element, so an empty
  // `questions` gives a survey with an empty list.
  std::string Text() const {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<survey " + rootAttributes + ">\n" +
           period + "\n" + show + "\n" + title + "\n" + description + "\n" + links +
           "\n<question_list>\n" + questions + "\n</question_list>\n</survey>";
  }
};

// QUORELL_SOURCE_DIR comes from the build, so the tests read the tables from the source tree.
std::string ResFolder() {
  return std::string(QUORELL_SOURCE_DIR) + "/res";
}

// Loads the four shipped languages on first use; the function-local static makes that load happen
// once, even across threads. The vector is never freed and lives to process exit. A language
// outside the four falls back to the first entry, English.
const PageTexts& Texts(int language = platform::kLangEnglish) {
  static const auto* const byLanguage = [] {
    auto* texts = new std::vector<std::pair<int, PageTexts>>;
    for (int id : {platform::kLangEnglish, platform::kLangKorean, platform::kLangJapanese,
                   platform::kLangChinese}) {
      texts->emplace_back(id, PageTexts::Load(platform::CLangResource(ResFolder(), id)));
    }
    return texts;
  }();
  for (const auto& [id, texts] : *byLanguage) {
    if (id == language) return texts;
  }
  return byLanguage->front().second;
}

// svyType 1 stands for any display for answering. A refusal fails the running test with the
// converter's error, and the returned page is then empty.
std::string Convert(const std::string& document, int32_t svyType = 1,
                    int language = platform::kLangEnglish) {
  std::string html;
  std::string error;
  EXPECT_TRUE(ContentsToHtml(document, svyType, Texts(language), &html, &error)) << error;
  return html;
}

// What a page must never hold, whatever its document: markup or script of the document's own.
void ExpectOnlyOwnMarkup(const std::string& html, const std::string& context) {
  // Lists every element the converter's own page uses; any other start tag means the document's
  // content became markup. The page must also have exactly one script, at most one form and one
  // frame, no on* handlers, no src or style attributes, and only http or https links.
  static const std::set<std::string> kElements = {
      "html",  "head",     "meta",   "title",  "style", "body",  "header",   "div",
      "h1",    "h2",       "dl",     "dt",     "dd",    "main",  "p",        "nav",
      "ul",    "li",       "a",      "span",   "form",  "input", "fieldset", "legend",
      "label", "textarea", "button", "iframe", "script"};
  const std::vector<Token> tokens = Tokenize(html);
  EXPECT_EQ(StartTags(tokens, "script").size(), 1u) << context;
  EXPECT_LE(StartTags(tokens, "form").size(), 1u) << context;
  EXPECT_LE(StartTags(tokens, "iframe").size(), 1u) << context;
  for (const Token& token : tokens) {
    if (token.kind != Token::kStart) continue;
    EXPECT_TRUE(kElements.count(token.name)) << context << ": element <" << token.name << ">";
    for (const auto& [name, value] : token.attributes) {
      // substr(0, 2) also works on names shorter than two characters, and names are already lower
      // case.
      EXPECT_NE(name.substr(0, 2), "on") << context << ": attribute " << name;
      EXPECT_NE(name, "src") << context;
      EXPECT_NE(name, "style") << context;
      if (name == "href") {
        // Lower() makes the scheme check case-insensitive, matching how browsers read schemes.
        EXPECT_TRUE(Lower(value).rfind("https://", 0) == 0 || Lower(value).rfind("http://", 0) == 0)
            << context << ": href " << value;
      }
    }
  }
}

// ---- The page keeps every value of the document as text ----

TEST(ConverterTest, HostileValuesStayText) {
  // Each payload tries to escape a different context: element text, a double-quoted attribute, a
  // single-quoted attribute, textarea content, and the raw text of title, style and script. The
  // last payload holds template slot syntax and printf conversions, which must come out literally.
  const std::string payloads[] = {
      "<script>alert(1)</script>",
      "\"><img src=x onerror=alert(1)>",
      "' onmouseover='alert(1)' x='",
      "</textarea><script>alert(2)</script>",
      "</title></style></script><svg onload=alert(3)>",
      "{{title}} {{{script}}} %d %s",
  };
  // Where a value goes in the document; `value` is already escaped for XML.
  const std::pair<const char*, std::string (*)(const std::string&)> places[] = {
      {"title", [](const std::string& v) { return "<title>" + v + "</title>"; }},
      {"description", [](const std::string& v) { return "<description>" + v + "</description>"; }},
      {"link text",
       [](const std::string& v) {
         return R"(<links><link href="https://example.com/">)" + v + "</link></links>";
       }},
      {"question", [](const std::string& v) { return "<question>" + v + "</question>"; }},
      {"question description",
       [](const std::string& v) { return "<description>" + v + "</description>"; }},
      {"example", [](const std::string& v) { return R"(<example no="1">)" + v + "</example>"; }},
      {"remark", [](const std::string& v) { return "<remarks>" + v + "</remarks>"; }},
      {"remain", [](const std::string& v) { return v; }},
      {"period start", [](const std::string& v) { return v; }},
  };
  // Six payloads in nine places make 54 conversions, each with its own context for the failure
  // message.
  for (const std::string& payload : payloads) {
    for (const auto& [place, wrap] : places) {
      // XML-escaped so the document stays well-formed and the parser hands the converter the exact
      // payload.
      const std::string value = XmlEscaped(payload);
      const std::string context = std::string(place) + " holding " + payload;
      Document document;
      const std::string_view where = place;
      if (where == "title") document.title = wrap(value);
      if (where == "description") document.description = wrap(value);
      if (where == "link text") document.links = wrap(value);
      if (where == "remain") {
        document.period = R"(<period start="2026-12-01 09:00:00.000" remain=")" + value + "\" />";
      }
      if (where == "period start") document.period = R"(<period start=")" + value + "\" />";
      if (where == "question" || where == "question description" || where == "example" ||
          where == "remark") {
        // A question with a fixed text, a second example and an empty remark box, so the value
        // sits next to answerable controls in whichever element `wrap` builds.
        document.questions = R"(<question_item question_id="1"><question>Q</question>)" +
                             wrap(value) +
                             R"(<example no="2">Other</example><remarks /></question_item>)";
        if (where == "question") {
          // The question's own text is the value here, paired with one example so that it still
          // has controls.
          document.questions = R"(<question_item question_id="1">)" + wrap(value) +
                               R"(<example no="1">A</example></question_item>)";
        }
      }
      const std::string html = Convert(document.Text());
      ExpectOnlyOwnMarkup(html, context);
      // The value reaches the user as the very text the document holds (a period bound that is
      // not a time is shown cut to 32 code points).
      const std::vector<Token> tokens = Tokenize(html);
      // A period bound that is not a time is shown cut to its first 32 code points. The payloads
      // are ASCII, so 32 bytes are 32 code points: the 46-character title, style and script
      // payload shows only up to "<svg onl".
      const std::string shown = where == "period start" ? payload.substr(0, 32) : payload;
      EXPECT_NE(VisibleText(tokens).find(shown), std::string::npos) << context;
      if (where == "example") {
        // An example's radio posts the example's text as its value, so that attribute must
        // round-trip byte for byte.
        const std::vector<const Token*> inputs = StartTags(tokens, "input");
        const auto radio = std::find_if(inputs.begin(), inputs.end(), [](const Token* input) {
          return input->Attribute("type") == "radio";
        });
        ASSERT_NE(radio, inputs.end()) << context;
        EXPECT_EQ((*radio)->Attribute("value"), payload) << context;
      }
    }
  }
}

TEST(ConverterTest, ReferencesAreEscapedOnceMore) {
  // The XML parser turns the title into literal "&amp; chips <b> 'quoted'". The converter escapes
  // that once more, so the page source holds "&amp;amp;" and the h1 reads back as the literal
  // text.
  Document document;
  document.title = "<title>Fish &amp;amp; chips &lt;b&gt; &#x27;quoted&#x27;</title>";
  const std::string html = Convert(document.Text());
  // The searched string covers the end of an h1 attribute and the start of its content, showing
  // that both use the same escaping, with &#39; for the apostrophe.
  EXPECT_NE(html.find("&#39;quoted&#39;\">Fish &amp;amp; chips &lt;b&gt; &#39;quoted&#39;</h1>"),
            std::string::npos);
  EXPECT_EQ(TextInside(Tokenize(html), [](const Token& t) { return t.name == "h1"; }),
            "Fish &amp; chips <b> 'quoted'");
}

// A link becomes an anchor only for an http or https address, in any case, with a host and without
// spaces or control characters. Leading and trailing spaces are trimmed first. A rejected link
// keeps its text but loses the anchor. An accepted address containing a quote must be escaped
// inside href rather than end it.
TEST(ConverterTest, OnlyWebAddressesBecomeLinks) {
  const struct {
    const char* href;
    bool link;
  } cases[] = {
      {"https://intranet.example.com/policy?a=1&b=2#top", true},
      {"HTTP://EXAMPLE.COM/", true},
      {"  https://example.com/padded  ", true},
      {R"(https://example.com/"onclick="alert(1))", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)//https://example.com", false},
      {" javascript:alert(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"vbscript:msgbox(1)", false},
      {"//evil.example.com/", false},
      {"/relative/path", false},
      {"https:///no-host", false},
      {"http://exa mple.com/", false},
      {"http://example.com/\x01", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases) {
    Document document;
    document.links = "<links><link href=\"" + XmlEscaped(c.href) + "\">The policy</link></links>";
    const std::string html = Convert(document.Text());
    ExpectOnlyOwnMarkup(html, c.href);
    const std::vector<Token> tokens = Tokenize(html);
    const std::vector<const Token*> anchors = StartTags(tokens, "a");
    // ASSERT, because anchors[0] is read below.
    ASSERT_EQ(anchors.size(), c.link ? 1u : 0u) << c.href;
    EXPECT_NE(VisibleText(tokens).find("The policy"), std::string::npos) << c.href;
    if (c.link) {
      // The converter trims the surrounding spaces but keeps the rest, including query, fragment
      // and any escaped quote.
      EXPECT_EQ(anchors[0]->Attribute("href"), std::string(platform::Trim(c.href)));
      // Every accepted anchor carries this class, so the page's own script can tell document links
      // apart.
      EXPECT_EQ(anchors[0]->Attribute("class"), "external-link") << "opened through GoURL";
    }
  }
}

// ---- Answers: the form, the saved answers, the posted order ----

const char kAnsweredQuestions[] = R"(
<question_item question_id="7" score="10" answer="2" remarks_no="2">
  <question>Which one?</question>
  <description>Pick the best.</description>
  <example no="1" right="0">First &amp; worst</example>
  <example no="2" right="1">Second "best"</example>
  <remarks>Done+on+Monday &lt;b&gt;
second line</remarks>
</question_item>
<question_item question_id="8" score="10" answer="1" remarks_no="">
  <question>Agree?</question>
  <example no="1" right="1">Yes</example>
  <example no="2" right="0">No</example>
</question_item>
<question_item question_id="9" answer="" remarks_no="">
  <question>Anything else?</question>
  <remarks>
Keep it short.</remarks>
</question_item>
<question_item question_id="10">
  <question>Which office?</question>
  <example no="1">North</example>
  <example no="2">South</example>
  <remarks />
</question_item>)";

TEST(ConverterTest, SavedAnswersFillTheFormAndRemarksPostBeforeTheirAnswers) {
  // answer names the chosen example by its no, and a remarks element holds a saved remark.
  // Question 9 has no examples, so its remark is its answer; question 10's remark is empty and it
  // has no saved choice.
  Document document;
  document.rootAttributes += R"( survey_score="10")";
  document.questions = kAnsweredQuestions;
  const std::string html = Convert(document.Text());
  ExpectOnlyOwnMarkup(html, "answered");
  const std::vector<Token> tokens = Tokenize(html);

  // Posting right away gives back what was saved, each remark before the answer it goes with.
  const std::vector<Field> expected = {
      {"hidden_action", "0"},
      {"7_remarks", "Done+on+Monday <b>\nsecond line"},
      {"7", "Second \"best\""},
      {"8", "Yes"},
      {"9_remarksOnly", "\nKeep it short."},
      {"10_remarks", ""},
  };
  // A field for question 7's remark comes before its answer, whose value is the text of example 2.
  // Question 8 has no remarks element and posts no remark. Question 9 posts under "_remarksOnly"
  // with its leading newline kept. The '+' characters stay literal, since the test reads tree
  // values rather than encoded bytes.
  EXPECT_EQ(PostedFields(tokens), expected);

  // The visible remark box shows the remark, carries no name (its hidden copy posts) and names
  // its copy; the radios of a question are one group with at most one checked.
  const std::vector<const Token*> boxes = StartTags(tokens, "textarea");
  // One box each for questions 7, 9 and 10; question 8 has no remarks element.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_FALSE(boxes[0]->Has("name"));
  EXPECT_EQ(boxes[0]->Attribute("data-mirror"), "q7-remarks-value");
  EXPECT_EQ(TextInside(tokens, [](const Token& t) { return t.Attribute("id") == "q7-remarks"; }),
            "Done+on+Monday <b>\nsecond line");
  // Counts checked radios per group name. Question 9 has no radios, and question 10 has none
  // checked because it holds no saved answer.
  std::map<std::string, int> checked;
  for (const Token* input : StartTags(tokens, "input")) {
    if (input->Attribute("type") == "radio")
      checked[*input->Attribute("name")] += input->Has("checked");
  }
  EXPECT_EQ(checked, (std::map<std::string, int>{{"7", 1}, {"8", 1}, {"10", 0}}));

  // The form posts into the hidden frame, and only the buttons' script posts it.
  const Token* form = StartTags(tokens, "form").at(0);
  EXPECT_EQ(form->Attribute("method"), "post");
  EXPECT_EQ(form->Attribute("action"), "quorell-post://survey/submit");
  EXPECT_EQ(form->Attribute("target"), "quorell-post-sink");
  EXPECT_EQ(form->Attribute("accept-charset"), "UTF-8");
  EXPECT_FALSE(form->Has("enctype"));
  const Token* frame = StartTags(tokens, "iframe").at(0);
  EXPECT_EQ(frame->Attribute("name"), "quorell-post-sink");
  EXPECT_TRUE(frame->Has("hidden"));
  const std::vector<const Token*> buttons = StartTags(tokens, "button");
  ASSERT_EQ(buttons.size(), 2u);
  // A button of type "button" never submits the form on its own.
  EXPECT_EQ(buttons[0]->Attribute("type"), "button");
  EXPECT_EQ(buttons[1]->Attribute("type"), "button");
  EXPECT_EQ(TextOfClass(tokens, "secondary"), "Save for later");
  EXPECT_EQ(TextOfClass(tokens, "primary"), "Submit");
  // A question's group is described by its hint; a question with choices and one in words are
  // told apart for the answer counter.
  const std::vector<const Token*> questions = StartTags(tokens, "fieldset");
  // One fieldset per question. "choice" marks a question with examples and "text" one answered in
  // words, such as question 9.
  ASSERT_EQ(questions.size(), 4u);
  EXPECT_EQ(questions[0]->Attribute("aria-describedby"), "q7-desc");
  EXPECT_EQ(questions[0]->Attribute("data-kind"), "choice");
  EXPECT_EQ(questions[2]->Attribute("data-kind"), "text");
  // The legend joins the number, the question and the mark, in that order, with the spaces the
  // template puts between them.
  EXPECT_EQ(TextInside(tokens, [](const Token& t) { return t.name == "legend"; }),
            "Question 1 Which one? *");
}

// Every question that can be answered says that it needs an answer: to the eyes with a mark and
// a legend, to assistive technology with `required` on its controls. Optional comments, questions
// that cannot be answered and the read-only view carry none of it.
TEST(ConverterTest, RequiredQuestionsAreMarked) {
  Document document;
  document.questions = kAnsweredQuestions;
  const std::vector<Token> tokens = Tokenize(Convert(document.Text()));
  EXPECT_EQ(TextOfClass(tokens, "required-legend"), "Questions marked * need an answer.");
  const std::vector<const Token*> marks = [&] {
    std::vector<const Token*> found;
    for (const Token* span : StartTags(tokens, "span")) {
      if (span->Attribute("class") == "required-mark") found.push_back(span);
    }
    return found;
  }();
  // One mark for each of the questions 7, 8, 9 and 10.
  ASSERT_EQ(marks.size(), 4u) << "questions 7 to 10";
  for (const Token* mark : marks)
    EXPECT_EQ(mark->Attribute("aria-hidden"), "true");
  // Every radio carries required, which in HTML makes the whole group require a choice.
  for (const Token* radio : StartTags(tokens, "input")) {
    if (radio->Attribute("type") == "radio") {
      EXPECT_TRUE(radio->Has("required"));
    }
  }
  // Only question 9's box, which holds an answer (data-answer), is required; the remark boxes of
  // questions 7 and 10 are not.
  for (const Token* box : StartTags(tokens, "textarea")) {
    EXPECT_EQ(box->Has("required"), box->Has("data-answer"))
        << box->Attribute("id").value_or("") << ": comments stay optional";
  }

  Document unanswerable;
  // A question with neither examples nor a remark box cannot be answered. The rfind(..., 0) prefix
  // test catches every "required-" class.
  unanswerable.questions = R"(<question_item question_id="1"><question>Read me</question>
</question_item>)";
  for (const Token& token : Tokenize(Convert(unanswerable.Text()))) {
    EXPECT_FALSE(token.Has("required")) << token.name;
    EXPECT_EQ(token.Attribute("class").value_or("").rfind("required-", 0), std::string::npos)
        << "no mark, no legend";
  }
  // The same questions in the read-only view carry no marks and no legend.
  const std::string history = Convert(document.Text(), kSvyTypeHistoryDetail);
  EXPECT_EQ(history.find("class=\"required-"), std::string::npos);
}

TEST(ConverterTest, SubmittedSurveyIsReadOnly) {
  Document document;
  // survey_score is the score shown; the maximum of 20 comes from the two questions worth 10 that
  // have a right answer.
  document.rootAttributes += R"( survey_score="20")";
  document.questions = kAnsweredQuestions;
  document.period =
      R"x(<period start="2026-12-01 09:00:00.000" end="2027-06-30 18:00:00.000" remain="3 day(s)" />)x";
  const std::string html = Convert(document.Text(), kSvyTypeHistoryDetail);
  // Searched in the raw page, since the time-left item would carry this class pair.
  EXPECT_EQ(html.find("meta-item remain"), std::string::npos) << "no time left once submitted";
  EXPECT_NE(html.find("2027-06-30 18:00"), std::string::npos) << "the period stays";
  ExpectOnlyOwnMarkup(html, "history");
  const std::vector<Token> tokens = Tokenize(html);

  EXPECT_TRUE(StartTags(tokens, "form").empty());
  EXPECT_TRUE(StartTags(tokens, "button").empty());
  EXPECT_TRUE(StartTags(tokens, "iframe").empty());
  EXPECT_TRUE(StartTags(tokens, "textarea").empty());
  const std::vector<const Token*> inputs = StartTags(tokens, "input");
  // Two radios each for questions 7, 8 and 10; question 9 has none. All are disabled, and the view
  // has no hidden inputs.
  ASSERT_EQ(inputs.size(), 6u);
  for (const Token* input : inputs) {
    EXPECT_TRUE(input->Has("disabled"));
    EXPECT_EQ(input->Attribute("type"), "radio") << "no hidden_action, no remark copies";
  }
  // The chosen examples are checked, and say so in words.
  EXPECT_TRUE(inputs[1]->Has("checked"));
  EXPECT_TRUE(inputs[2]->Has("checked"));
  EXPECT_EQ(
      std::count_if(inputs.begin(), inputs.end(), [](const Token* t) { return t->Has("checked"); }),
      2);
  // The chosen example's text followed by the "Your answer" mark, inside one element.
  EXPECT_EQ(TextOfClass(tokens, "chosen"), "Second \"best\" Your answer");

  const std::string text = VisibleText(tokens);
  EXPECT_NE(text.find("This survey has been submitted."), std::string::npos);
  EXPECT_NE(text.find("Your score: 20 of 20 points"), std::string::npos);
  EXPECT_NE(text.find("Done+on+Monday <b>\nsecond line"), std::string::npos);
  EXPECT_NE(text.find("Keep it short."), std::string::npos);
  // Question 9's remark serves as its answer, so only question 10, which lacks both a choice and a
  // remark, is reported unanswered.
  EXPECT_EQ(TextOfClass(tokens, "not-answered"), "Not answered") << "question 10 only";
}

TEST(ConverterTest, ScoreOnlyWhereTheSurveyShowsScores) {
  // The score shows only in the read-only view (svyType 4), and only when show_score is "1" and
  // the root has survey_score. A missing show element hides it too.
  const struct {
    const char* root;
    const char* show;
    int32_t svyType;
    bool shown;
  } cases[] = {
      {R"(survey_id="S" survey_score="35")", R"(<show show_score="1" />)", 4, true},
      {R"(survey_id="S" survey_score="35")", R"(<show show_score="0" />)", 4, false},
      {R"(survey_id="S" survey_score="35")", "", 4, false},
      {R"(survey_id="S")", R"(<show show_score="1" />)", 4, false},
      {R"(survey_id="S" survey_score="35")", R"(<show show_score="1" />)", 1, false},
  };
  for (const auto& c : cases) {
    Document document;
    document.rootAttributes = c.root;
    document.show = c.show;
    const std::string html = Convert(document.Text(), c.svyType);
    // The prefix "Your score: 35" matches the score line with or without a maximum.
    EXPECT_EQ(html.find("Your score: 35") != std::string::npos, c.shown)
        << c.root << " " << c.show << " type " << c.svyType;
  }
}

// The score line takes the form of its number: English has a singular, the other three one form
// each, written with their own spacing. Out of a maximum, the form is the maximum's ("0 of 1
// point"); a survey that marks no right answer has its total alone.
TEST(ConverterTest, ScoreTextInTheFormOfItsNumber) {
  const std::string unscored = R"(<question_item question_id="1"><question>Q</question>
<example no="1">Yes</example></question_item>)";
  // One question worth `points`, with a right example that was chosen, so the maximum equals
  // `points`. The unscored survey has no right example and shows its total alone.
  const auto scored = [](int points) {
    return R"(<question_item question_id="1" score=")" + std::to_string(points) +
           R"(" answer="1"><question>Q</question><example no="1" right="1">Yes</example>
</question_item>)";
  };
  const struct {
    int language;
    int score;
    std::string questions;
    const char* shown;
  } cases[] = {
      {platform::kLangEnglish, 1, unscored, "Your score: 1 point"},
      {platform::kLangEnglish, 0, unscored, "Your score: 0 points"},
      {platform::kLangEnglish, 85, unscored, "Your score: 85 points"},
      {platform::kLangKorean, 1, unscored, "점수: 1점"},
      {platform::kLangJapanese, 1, unscored, "得点：1点"},
      {platform::kLangChinese, 85, unscored, "得分：85 分"},
      {platform::kLangEnglish, 0, scored(1), "Your score: 0 of 1 point"},
      {platform::kLangEnglish, 1, scored(20), "Your score: 1 of 20 points"},
      {platform::kLangKorean, 15, scored(20), "점수: 15점 (20점 만점)"},
      {platform::kLangJapanese, 15, scored(20), "得点：15点（20点満点）"},
      {platform::kLangChinese, 15, scored(20), "得分：15 分（满分 20 分）"},
  };
  for (const auto& c : cases) {
    Document document;
    // The shown score is the root's survey_score as given, not recomputed from the answers: in the
    // scored(1) case the right answer was chosen and the line still says 0.
    document.rootAttributes = "survey_id=\"S\" survey_score=\"" + std::to_string(c.score) + "\"";
    document.questions = c.questions;
    const std::vector<Token> tokens =
        Tokenize(Convert(document.Text(), kSvyTypeHistoryDetail, c.language));
    EXPECT_EQ(TextOfClass(tokens, "score"), c.shown) << c.language << " " << c.score;
  }
}

// The view of a submitted survey explains its score: the right answers of the questions that
// have one, and each such question right or wrong with its points; the right answer itself is
// never shown (the survey may be taken again). Nothing of it where scores are not shown.
TEST(ConverterTest, SubmittedSurveyExplainsItsScore) {
  // Question 4 has neither a score nor a right example, so it counts toward nothing. The maximum
  // is 10 + 10 + 5 = 25, and only question 1 of the three scored questions was answered right; the
  // unanswered question 3 is not right.
  Document document;
  document.rootAttributes += R"( survey_score="10")";
  document.questions = R"(
<question_item question_id="1" score="10" answer="2"><question>Right</question>
  <example no="1" right="0">A</example><example no="2" right="1">B</example></question_item>
<question_item question_id="2" score="10" answer="1"><question>Wrong</question>
  <example no="1" right="0">A</example><example no="2" right="1">B</example></question_item>
<question_item question_id="3" score="5" answer=""><question>Left out</question>
  <example no="1" right="1">A</example><example no="2">B</example></question_item>
<question_item question_id="4" answer="1"><question>Opinion</question>
  <example no="1">A</example><example no="2">B</example></question_item>)";
  const std::vector<Token> tokens = Tokenize(Convert(document.Text(), kSvyTypeHistoryDetail));
  EXPECT_EQ(TextOfClass(tokens, "score"), "Your score: 10 of 25 points");
  EXPECT_EQ(TextOfClass(tokens, "right-answers"), "Right answers: 1 of 3");
  // Each entry is the fieldset's id with its result paragraph's class and text, or "-" when it has
  // none.
  std::vector<std::string> results;  // per question, in order
  for (const Token* fieldset : StartTags(tokens, "fieldset")) {
    const std::string id = fieldset->Attribute("id").value_or("");
    // StartTags returns pointers into `tokens`, so subtracting data() gives the fieldset's index.
    size_t i = fieldset - tokens.data();
    std::string result = "-";
    for (; i < tokens.size() && !(tokens[i].kind == Token::kEnd && tokens[i].name == "fieldset");
         ++i) {
      if (tokens[i].kind == Token::kStart && tokens[i].name == "p" &&
          tokens[i].Attribute("class").value_or("").rfind("result", 0) == 0) {
        result = tokens[i].Attribute("class").value() + ": " +
                 TextInside(std::vector<Token>(tokens.begin() + i, tokens.end()),
                            [](const Token& t) { return t.name == "p"; });
      }
    }
    results.push_back(id + " " + result);
  }
  const std::vector<std::string> expected = {
      "q1 result right: ✓ Right 10 of 10 points",
      "q2 result wrong: ✗ Wrong 0 of 10 points",
      "q3 result: 0 of 5 points",
      "q4 -",
  };
  // Question 3 has a result of plain "result", neither right nor wrong, still with its points;
  // question 4 has none.
  EXPECT_EQ(results, expected);

  // With show_score "0", neither the per-question results nor the right-answer count appear.
  document.show = R"(<show show_score="0" />)";
  const std::string hidden = Convert(document.Text(), kSvyTypeHistoryDetail);
  EXPECT_EQ(hidden.find("class=\"result"), std::string::npos);
  EXPECT_EQ(hidden.find("class=\"right-answers"), std::string::npos);
}

TEST(ConverterTest, PeriodAndTimeLeft) {
  // A timestamp bound is shown to the minute, without seconds or fraction. A remain that is empty,
  // blank or missing shows no time left. A bound that is not a time is shown as written. With no
  // period element the header block is missing entirely, and TextOfClass gives "".
  const struct {
    const char* period;
    const char* shown;  // the header's text, "" for none
  } cases[] = {
      {R"x(<period start="2026-12-01 09:00:00.000" end="2027-06-30 18:00:00.000" remain="3 days" />)x",
       "Answer period2026-12-01 09:00 – 2027-06-30 18:00Time left3 days"},
      {R"x(<period start="2026-12-01 09:00:00.000" end="2027-06-30 18:00:00.000" remain="1 hour" />)x",
       "Answer period2026-12-01 09:00 – 2027-06-30 18:00Time left1 hour"},
      {R"(<period start="2026-12-01 09:00:00.000" end="2027-06-30 18:00:00.000" remain="" />)",
       "Answer period2026-12-01 09:00 – 2027-06-30 18:00"},
      {R"(<period start="2026-12-01 09:00:00.000" end="2027-06-30 18:00:00.000" remain="  " />)",
       "Answer period2026-12-01 09:00 – 2027-06-30 18:00"},
      {R"(<period start="2026-12-01 09:00:00.000" end="2027-06-30 18:00:00.000" />)",
       "Answer period2026-12-01 09:00 – 2027-06-30 18:00"},
      {R"(<period start="soon" end="2027-06-30 18:00" />)", "Answer periodsoon – 2027-06-30 18:00"},
      {"", ""},
  };
  for (const auto& c : cases) {
    Document document;
    document.period = c.period;
    const std::vector<Token> tokens = Tokenize(Convert(document.Text()));
    std::string shown = TextOfClass(tokens, "meta");
    // Newlines come from the template's layout and are removed so only the shown words are
    // compared.
    std::erase(shown, '\n');
    EXPECT_EQ(shown, c.shown) << c.period;
  }
}

TEST(ConverterTest, TwoHundredQuestions) {
  // Two hundred questions with examples and remark boxes; every id in the page must stay unique,
  // since ids are built per question.
  Document document;
  document.questions.clear();
  for (int i = 1; i <= 200; ++i) {
    const std::string id = std::to_string(i);
    document.questions += "<question_item question_id=\"" + id +
                          "\" score=\"1\"><question>Question " + id +
                          "</question><example no=\"1\">Yes</example><example no=\"2\">No" +
                          "</example><remarks /></question_item>\n";
  }
  const std::string html = Convert(document.Text());
  const std::vector<Token> tokens = Tokenize(html);
  EXPECT_EQ(StartTags(tokens, "fieldset").size(), 200u);
  EXPECT_EQ(StartTags(tokens, "textarea").size(), 200u);
  std::set<std::string> ids;
  for (const Token& token : tokens) {
    if (token.kind == Token::kStart && token.Has("id")) {
      EXPECT_TRUE(ids.insert(*token.Attribute("id")).second) << *token.Attribute("id");
    }
  }
  EXPECT_NE(VisibleText(tokens).find("Question 200"), std::string::npos);
}

// ---- Documents that are not surveys, or odd ones ----

TEST(ConverterTest, BadDocuments) {
  // 200 opening '<' before an "x": markup that never forms a well-formed element.
  const std::string deep = std::string(200, '<') + "x";
  std::string nested = "<survey>";
  // 5000 unclosed elements inside the root, which the parser must refuse rather than descend into.
  for (int i = 0; i < 5000; ++i)
    nested += "<a>";
  const std::string longTitle(1 << 20, 'T');
  // `questions` is the number of fieldsets expected when the document converts.
  const struct {
    const char* name;
    std::string document;
    bool converts;
    size_t questions;
  } cases[] = {
      {"empty", "", false, 0},
      {"not XML", "this is not a survey", false, 0},
      {"no element", "<?xml version=\"1.0\"?><!-- nothing -->", false, 0},
      {"truncated", Document().Text().substr(0, 200), false, 0},
      {"another root", "<?xml version=\"1.0\"?><ZDL version=\"1.0.0.1\" />", false, 0},
      {"root nested too deep", nested, false, 0},
      {"unbalanced", deep, false, 0},
      {"root in capitals", "<SURVEY survey_id=\"x\"><title>T</title></SURVEY>", true, 0},
      {"no question list", "<survey><title>T</title></survey>", true, 0},
      {"huge title", "<survey><title>" + longTitle + "</title></survey>", true, 0},
      {"huge id",
       "<survey><question_list><question_item question_id=\"" + std::string(100000, '9') +
           "\"><example no=\"1\">A</example>" + "</question_item></question_list></survey>",
       true, 0},
      {"ids that name no field",
       R"(<survey><question_list>
            <question_item><example no="1">no id</example></question_item>
            <question_item question_id=""><example no="1">empty</example></question_item>
            <question_item question_id="0"><example no="1">zero</example></question_item>
            <question_item question_id="-3"><example no="1">negative</example></question_item>
            <question_item question_id="1x"><example no="1">letters</example></question_item>
            <question_item question_id="2147483648"><example no="1">too big</example></question_item>
            <question_item question_id="1&quot;&gt;"><example no="1">markup</example></question_item>
            <question_item question_id="5"><example no="1">kept</example></question_item>
            <question_item question_id="5"><example no="1">repeated</example></question_item>
            <question_item question_id="007"><example no="1">kept as written</example></question_item>
          </question_list></survey>)",
       true, 2},
      {"examples without text, items without anything",
       R"(<survey><question_list><question_item question_id="1"><example no="1"/>)"
       R"(<example no="2"></example></question_item><question_item question_id="2"/>)"
       R"(</question_list></survey>)",
       true, 2},
      {"invalid UTF-8 and controls",
       "<survey><title>\xC3\x28 \xED\xA0\x80 \x01 \xF4\x90\x80\x80</title></survey>", true, 0},
  };
  for (const auto& c : cases) {
    // Every document is tried in both the answering view and the read-only view.
    for (int32_t svyType : {1, 4}) {
      std::string html = "untouched";
      std::string error;
      EXPECT_EQ(ContentsToHtml(c.document, svyType, Texts(), &html, &error), c.converts) << c.name;
      if (!c.converts) {
        // A refused document always comes with a non-empty reason.
        EXPECT_FALSE(error.empty()) << c.name;
        continue;
      }
      ExpectOnlyOwnMarkup(html, c.name);
      const std::vector<Token> tokens = Tokenize(html);
      EXPECT_EQ(StartTags(tokens, "fieldset").size(), c.questions) << c.name;
      if (c.questions == 0) {
        EXPECT_EQ(TextOfClass(tokens, "no-questions"), "This survey has no questions.") << c.name;
      }
    }
  }

  // cases[11] is the list of ids that name no field: the form's inputs are hidden_action and then
  // one radio per kept question, in document order.
  const std::vector<Token> tokens = Tokenize(Convert(cases[11].document));
  std::vector<std::string> names;
  for (const Token* input : StartTags(tokens, "input"))
    names.push_back(*input->Attribute("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"hidden_action", "5", "007"}));
  // cases[13]: ill-formed bytes and the control character in the title come out as the exact byte
  // sequence below.
  EXPECT_EQ(TextInside(Tokenize(Convert(cases[13].document)),
                       [](const Token& t) { return t.name == "h1"; }),
            "\xEF\xBF\xBD( \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD "
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// ---- A page that loads nothing ----

TEST(ConverterTest, PageLoadsNothingAndAllowsNothingRemote) {
  // The page must begin with a fixed prefix, carry exactly one Content-Security-Policy meta
  // element, and hold no element or address that could load anything.
  Document document;
  document.links = R"(<links><link href="https://example.com/a">A</link></links>)";
  for (int32_t svyType : {1, 4}) {
    const std::string html = Convert(document.Text(), svyType);
    const std::vector<Token> tokens = Tokenize(html);
    EXPECT_EQ(
        html.rfind("<!DOCTYPE html>\n<html lang=\"en-US\">\n<head>\n<meta charset=\"utf-8\">", 0),
        0u);
    std::vector<std::string> policies;
    for (const Token* meta : StartTags(tokens, "meta")) {
      if (meta->Attribute("http-equiv") == "Content-Security-Policy")
        policies.push_back(*meta->Attribute("content"));
    }
    // Nothing inline runs or applies but the page's own stylesheet and script, named by the
    // hash of each element's whole content: an injected handler, element or javascript: link
    // matches neither.
    auto hashOfElement = [&html](const std::string& name) {
      // The content between "<style>" and "</style>", or the script tags, is hashed byte for byte,
      // so any change to the template's inline code must change the hash the converter writes.
      const size_t open = html.find("<" + name + ">");
      const size_t close = html.find("</" + name + ">");
      EXPECT_NE(open, std::string::npos) << name;
      // A second element of the same name would leave the policy naming only one of them.
      EXPECT_EQ(html.find("<" + name + ">", open + 1), std::string::npos) << "two " << name;
      const size_t from = open + name.size() + 2;
      unsigned char digest[crypto_hash_sha256_BYTES];
      // SHA-256 encoded in standard base64 with padding, the form that CSP hash sources use.
      crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(html.data() + from),
                         close - from);
      char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES,
                                            sodium_base64_VARIANT_ORIGINAL)];
      sodium_bin2base64(base64, sizeof base64, digest, sizeof digest,
                        sodium_base64_VARIANT_ORIGINAL);
      return std::string("'sha256-") + base64 + "'";
    };
    // The policy is rebuilt from the two hashes, and each directive must match in this exact
    // order.
    EXPECT_EQ(policies,
              std::vector<std::string>{"default-src 'none'; style-src " + hashOfElement("style") +
                                       "; script-src " + hashOfElement("script") +
                                       "; img-src data:; form-action quorell-post:; frame-src "
                                       "quorell-post:; base-uri 'none'"});
    EXPECT_EQ(html.find("unsafe-inline"), std::string::npos);
    for (const char* element : {"link", "img", "base", "object", "embed", "video", "audio"})
      EXPECT_TRUE(StartTags(tokens, element).empty()) << element;
    // No address outside the document's own links, in markup, style or script.
    std::string withoutLinks = html;
    // Erases each occurrence of the document's one link; 21 is that address's length in bytes.
    for (size_t at; (at = withoutLinks.find("https://example.com/a")) != std::string::npos;)
      withoutLinks.erase(at, 21);
    EXPECT_EQ(withoutLinks.find("http:"), std::string::npos);
    EXPECT_EQ(withoutLinks.find("https:"), std::string::npos);
    EXPECT_EQ(withoutLinks.find("@import"), std::string::npos);
    // The negative lookahead allows only data: addresses in url(), with optional spaces and quote.
    EXPECT_FALSE(std::regex_search(withoutLinks, std::regex(R"(url\(\s*['"]?(?!data:))")));
  }
}

// ---- Languages ----

TEST(ConverterTest, PageSpeaksTheUsersLanguageAndShowsTheSurveysScript) {
  // The page's lang follows the user's language. The font class follows the script the title is
  // written in. When the title's language differs from the user's, the h1 and the questions column
  // carry the title's lang while the buttons keep the user's. With a Latin title the font class
  // follows the user's language.
  const std::string korean = "<title>개인정보 보호 수칙 점검</title>";
  const std::string japanese = "<title>パスワード管理ルール</title>";
  const std::string chinese = "<title>远程办公信息安全情况调查</title>";
  const struct {
    int language;
    std::string title;
    const char* lang;
    const char* fonts;
    const char* surveyLang;  // the survey's parts, when in another language
    const char* submit;
    const char* number;
  } cases[] = {
      {platform::kLangEnglish, "<title>Check</title>", "en-US", "fonts-en", nullptr, "Submit",
       "Question 1"},
      {platform::kLangKorean, korean, "ko-KR", "fonts-ko", nullptr, "제출", "문항 1"},
      {platform::kLangJapanese, japanese, "ja-JP", "fonts-ja", nullptr, "送信", "質問 1"},
      {platform::kLangChinese, chinese, "zh-CN", "fonts-zh", nullptr, "提交", "第 1 题"},
      {platform::kLangKorean, japanese, "ko-KR", "fonts-ja", "ja-JP", "제출", "문항 1"},
      {platform::kLangEnglish, chinese, "en-US", "fonts-zh", "zh-CN", "Submit", "Question 1"},
      {platform::kLangJapanese, "<title>Check</title>", "ja-JP", "fonts-ja", nullptr, "送信",
       "質問 1"},
  };
  for (const auto& c : cases) {
    Document document;
    document.title = c.title;
    const std::vector<Token> tokens = Tokenize(Convert(document.Text(), 1, c.language));
    const std::string context = std::string(c.lang) + " " + c.title;
    EXPECT_EQ(StartTags(tokens, "html").at(0)->Attribute("lang"), c.lang) << context;
    EXPECT_NE(StartTags(tokens, "body").at(0)->Attribute("class")->find(c.fonts), std::string::npos)
        << context;
    EXPECT_EQ(TextOfClass(tokens, "primary"), c.submit) << context;
    EXPECT_EQ(TextOfClass(tokens, "question-number"), c.number) << context;
    // Defaults to the first div so the checks below always have an element, then picks the
    // questions column by its exact class.
    const Token* questions = StartTags(tokens, "div").at(0);
    for (const Token* div : StartTags(tokens, "div")) {
      if (div->Attribute("class") == "column questions") questions = div;
    }
    if (c.surveyLang) {
      EXPECT_EQ(StartTags(tokens, "h1").at(0)->Attribute("lang"), c.surveyLang) << context;
      EXPECT_EQ(questions->Attribute("lang"), c.surveyLang) << context;
      EXPECT_EQ(StartTags(tokens, "button").at(0)->Attribute("lang"), c.lang) << context;
    } else {
      EXPECT_FALSE(questions->Has("lang")) << context;
      EXPECT_FALSE(StartTags(tokens, "button").at(0)->Has("lang")) << context;
    }
  }
}

// Every text of the page exists in every language, with the English text's placeholders, and
// the built-in English (for a damaged installation) is the shipped English.
TEST(ConverterTest, ShippedTextsAreComplete) {
  // Each language's table is copied alone into an empty folder, so a text missing from it cannot
  // be filled from another table. Only the ids from kTextPeriod to kTextLinkHint are checked.
  const platform::CLangResource english(ResFolder(), platform::kLangEnglish);
  for (int language : {platform::kLangEnglish, platform::kLangKorean, platform::kLangJapanese,
                       platform::kLangChinese}) {
    testutil::TempDir onlyThisLanguage;
    const std::string file = std::string("lang/") + platform::LanguageTag(language) + ".ini";
    testutil::WriteFile(onlyThisLanguage.Join(file), testutil::ReadFile(ResFolder() + "/" + file));
    const platform::CLangResource table(onlyThisLanguage.path(), language);
    for (int id = kTextPeriod; id <= kTextLinkHint; ++id) {
      const std::string text = table.LoadString(id);
      EXPECT_FALSE(text.empty()) << platform::LanguageTag(language) << " " << id;
      // Each translation must keep the English text's placeholders, as compared by
      // TextPlaceholders.
      EXPECT_EQ(testutil::TextPlaceholders(text),
                testutil::TextPlaceholders(english.LoadString(id)))
          << platform::LanguageTag(language) << " " << id;
      // The built-in English must equal the shipped English table in both the singular and the
      // plural form.
      if (language == platform::kLangEnglish) {
        EXPECT_EQ(text, PageTexts::BuiltInEnglish(id)) << id;
        EXPECT_EQ(table.LoadString(id, platform::PluralForm::kOne),
                  PageTexts::BuiltInEnglish(id, platform::PluralForm::kOne))
            << id;
      }
    }
  }
  // Without any table the page still has every text.
  const PageTexts bare =
      PageTexts::Load(platform::CLangResource("/nonexistent", platform::kLangKorean));
  EXPECT_EQ(bare.submit, "Submit");
  EXPECT_EQ(bare.productName, "Tarvik Survey");
}

// ---- The template and the text helpers ----

TEST(ConverterTest, TemplateCopiesMarkupOnlyFromTheConverter) {
  // Triple-brace slots are copied without escaping. Every slot name in the shipped template must
  // be one the converter fills with its own values, and at least one must exist.
  ASSERT_FALSE(PageTemplate::BuiltIn().empty());
  // Unescaped slots get the converter's own values only; a new one needs a look at what fills it.
  const std::string text =
      testutil::ReadFile(std::string(QUORELL_SOURCE_DIR) + "/converter/page.html.in");
  const std::set<std::string> allowed = {"style", "script",      "doclang", "uilang",  "id",
                                         "kind",  "describedby", "checked", "required"};
  const std::regex markupSlot(R"(\{\{\{([^}]*)\}\}\})");
  std::string fragments;  // the template without its comment lines
  for (const std::string& line : platform::Split(text, '\n', true)) {
    // Lines starting with "##" are template comments and are left out before the slots are
    // searched.
    if (line.rfind("##", 0) != 0) fragments += line + "\n";
  }
  int count = 0;
  for (auto it = std::sregex_iterator(fragments.begin(), fragments.end(), markupSlot);
       it != std::sregex_iterator(); ++it, ++count) {
    EXPECT_TRUE(allowed.count((*it)[1].str())) << "{{{" << (*it)[1].str() << "}}}";
  }
  EXPECT_GT(count, 0);
}

TEST(ConverterTest, TemplateFragmentsAndSlots) {
  // One "@@ name" line declares each fragment, in kFragmentNames order. The lines after the last
  // one, minus the "##" comment, make up the page-end fragment rendered below.
  std::string text = "## a comment\n";
  for (const char* name : kFragmentNames)
    text += std::string("@@ ") + name + "\n";
  text += "<p title=\"{{value}}\">{{{value}}}</p>\n## left out\n{{value}}\n";
  PageTemplate page;
  std::string error;
  ASSERT_TRUE(page.Parse(text, &error)) << error;
  std::string out;
  page.Render(&out, Fragment::kPageEnd, {{"value", "<b>&'\""}});
  // A double-brace slot is escaped, in an attribute as in text; a triple-brace slot inserts the
  // value raw.
  EXPECT_EQ(out, "<p title=\"&lt;b&gt;&amp;&#39;&quot;\"><b>&'\"</p>\n&lt;b&gt;&amp;&#39;&quot;\n");
  out.clear();
  page.Render(&out, Fragment::kPageEnd);
  EXPECT_EQ(out, "<p title=\"\"></p>\n\n") << "a slot not given stays empty";

  const struct {
    std::string text;
    const char* error;
  } broken[] = {
      {"stray text\n" + text, "text before the first fragment"},
      {text + "@@ page-end\n", "repeated fragment page-end"},
      {text + "@@ page-middle\n", "unknown fragment page-middle"},
      {text.substr(0, text.find("@@ page-end")), "missing fragment page-end"},
      {text + "<p>{{open</p>\n", "a slot is not closed: <p>{{open</p>\n"},
  };
  for (const auto& c : broken) {
    PageTemplate failed;
    EXPECT_FALSE(failed.Parse(c.text, &error));
    // Parse reports each fault with exactly these words.
    EXPECT_EQ(error, c.error);
  }
}

TEST(ConverterTest, EscapingAndNumbers) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain text, 한국어, 日本語", "plain text, 한국어, 日本語"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&#39;f"},
      {"&amp;", "&amp;amp;"},
      {"tab\tline\nreturn\r", "tab\tline\nreturn&#13;"},
      {std::string("nul\0bell\x07"
                   "del\x7F",
                   13),
       "nul\xEF\xBF\xBD"
       "bell\xEF\xBF\xBD"
       "del\xEF\xBF\xBD"},
      {"\xC0\xAF overlong", "\xEF\xBF\xBD\xEF\xBF\xBD overlong"},
      {"\xE2\x82 cut", "\xEF\xBF\xBD\xEF\xBF\xBD cut"},
      {"\xF0\x9F\x98\x80 emoji", "\xF0\x9F\x98\x80 emoji"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Escaped(c.text), c.escaped) << c.text;

  EXPECT_EQ(FormatNumbers("Answered: %d of %d", {2, 5}), "Answered: 2 of 5");
  // "%%" gives one '%', "%s" stays as written, and a "%d" beyond the given numbers stays too.
  EXPECT_EQ(FormatNumbers("%d%% %s %d", {50}), "50% %s %d");
  // Numbers with no placeholder to fill are ignored.
  EXPECT_EQ(FormatNumbers("no placeholder", {1}), "no placeholder");
}

// ---- Writing the page, and the library the viewer loads ----

TEST(ConverterTest, WritesThePageWholeOrNothing) {
  testutil::TempDir dir;
  testutil::LogCapture log;
  const std::string page = dir.Join("S1.html");
  const std::string document = Document().Text();

  testutil::WriteFile(page, "an older page");
  // The older page is group- and world-readable; after the write the replaced file must be 0600
  // nonetheless.
  ASSERT_EQ(chmod(page.c_str(), 0644), 0);
  ASSERT_TRUE(
      WriteContentsHtml(document.data(), static_cast<uint32_t>(document.size()), page.c_str(), 1));
  EXPECT_NE(testutil::ReadFile(page).find("<fieldset"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a page with the user's answers is the user's alone";

  const std::string fresh = dir.Join("fresh.html");
  ASSERT_TRUE(
      WriteContentsHtml(document.data(), static_cast<uint32_t>(document.size()), fresh.c_str(), 4));
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string refused = dir.Join("refused.html");
  // 25 bytes long, the size quoted in the expected log line, with a root that is not survey.
  const std::string index = "<ZDL version=\"1.0.0.1\" />";
  EXPECT_FALSE(
      WriteContentsHtml(index.data(), static_cast<uint32_t>(index.size()), refused.c_str(), 1));
  // A null document, a zero length, an empty or null path, or a missing folder are each refused.
  EXPECT_FALSE(WriteContentsHtml(nullptr, 10, refused.c_str(), 1));
  EXPECT_FALSE(WriteContentsHtml(document.data(), 0, refused.c_str(), 1));
  EXPECT_FALSE(WriteContentsHtml(document.data(), static_cast<uint32_t>(document.size()), "", 1));
  EXPECT_FALSE(
      WriteContentsHtml(document.data(), static_cast<uint32_t>(document.size()), nullptr, 1));
  EXPECT_FALSE(WriteContentsHtml(document.data(), static_cast<uint32_t>(document.size()),
                                 dir.Join("missing/folder.html").c_str(), 1));
  // No refusal leaves a file at the refused path.
  EXPECT_FALSE(platform::PathExists(refused));
  const std::string text = log.Text();
  EXPECT_NE(text.find("[SvyContentsDataToHtml] cannot make " + refused +
                      " from the survey document (25 bytes): the root element is \"ZDL\""),
            std::string::npos)
      << text;
  // The empty path and the null path both log this line.
  EXPECT_NE(text.find("[SvyContentsDataToHtml] no page path given"), std::string::npos);
  EXPECT_NE(text.find("[SvyContentsDataToHtml] cannot write " + dir.Join("missing/folder.html")),
            std::string::npos);
}

TEST(ConverterTest, LibraryExportsTheConverter) {
  // The library as the viewer loads it: copied into an install folder of a platform root, loaded
  // through the checked loader. Its own platform code reads the root from the environment.
  testutil::PlatformRootFixture root;
  const std::string folder = root.installDir();
  const std::string logFolder = folder + "/log";
  ASSERT_TRUE(platform::CreateDirectoryTree(logFolder));
  // kContentsConverterLibrary is the file name the library is loaded under from the install
  // folder.
  const std::string path = folder + "/" + kContentsConverterLibrary;
  std::string bytes;
  ASSERT_TRUE(platform::ReadFileToString(QUORELL_CONVERTER_LIBRARY, &bytes));
  ASSERT_TRUE(platform::WriteFileAtomic(path, bytes, 0755));
  ASSERT_EQ(setenv("QUORELL_PLATFORM_ROOT", root.root().c_str(), 1), 0);
  // LoadCheckedLibrary takes the library's path and the install folder it must sit in.
  std::unique_ptr<platform::LoadedLibrary> library = platform::LoadCheckedLibrary(path, folder);
  ASSERT_TRUE(library);
  // Only the C entry point is looked up; a null here means the symbol is not exported.
  auto* convert = library->Find<SvyContentsDataToHtmlFunc>(kSvyContentsDataToHtmlSymbol);
  ASSERT_NE(convert, nullptr);
  // The mangled C++ name of converter::WriteContentsHtml must not be exported: the library offers
  // the C function alone.
  EXPECT_EQ(library->Find<void()>("_ZN9converter17WriteContentsHtmlEPKcjS2_i"), nullptr);

  const std::string document = Document().Text();
  const std::string page = root.root() + "/page.html";
  // A nonzero return means success. The last argument is the svyType, 1 for answering and 4 for
  // the read-only view; the other arguments are passed as they stand.
  EXPECT_NE(
      convert(document.data(), static_cast<uint32_t>(document.size()), 0, page.c_str(), 0, 1, 1),
      0);
  EXPECT_NE(testutil::ReadFile(page).find("quorell-post-sink"), std::string::npos);
  const std::string history = root.root() + "/history.html";
  EXPECT_NE(
      convert(document.data(), static_cast<uint32_t>(document.size()), 0, history.c_str(), 0, 1, 4),
      0);
  EXPECT_EQ(testutil::ReadFile(history).find("<form"), std::string::npos);
  // The four bytes "<x/>" parse but have the wrong root, so the call returns 0 and logs.
  EXPECT_EQ(convert("<x/>", 4, 0, page.c_str(), 0, 1, 1), 0);
  EXPECT_EQ(convert(document.data(), static_cast<uint32_t>(document.size()), 0, nullptr, 0, 1, 1),
            0);
  // Unset right after the calls, so no later test sees this platform root.
  unsetenv("QUORELL_PLATFORM_ROOT");
  // The library's refusals reach the agent's log.
  EXPECT_NE(testutil::ReadFile(logFolder + "/quorell.log")
                .find("[SvyContentsDataToHtml] cannot make " + page),
            std::string::npos);
}

}  // namespace
}  // namespace converter
