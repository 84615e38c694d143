/*
 * Implements CXmlDoc, with tinyxml2 parsing and holding the tree while file-local helpers split
 * slash paths, read declaration fields, escape text and print. Reads go through AttributeView and
 * TextView; GetAttribute and GetText copy those views into cache_, whose strings keep their
 * addresses until LoadFromText or CreateDocument clears it. Writes create nodes through
 * document_'s own factory methods. ToString hands the tree to Printer, which rebuilds the
 * declaration from its version and encoding and then writes the root subtree. Printer uses the
 * same AppendAttribute and kEscaped table that external writers reach through AppendAttribute and
 * PrintsEscaped.
 */
#include "store/xml_doc.h"

#include <tinyxml2.h>

#include <array>
#include <cstdio>
#include <vector>

#include "platform/text.h"

namespace {

constexpr size_t kMaxAttributeCodePoints = 1023;

// An attribute's value cut to kMaxAttributeCodePoints code points.
std::string_view LimitedValue(const char* value) {
  // A UTF-8 code point takes at least one byte, so a value of at most 1023 bytes cannot exceed
  // 1023 code points and is returned without scanning.
  const std::string_view view(value);
  // Only a value that could be longer than the limit needs its code points counted.
  return view.size() <= kMaxAttributeCodePoints
             ? view
             : platform::CutCodePoints(view, kMaxAttributeCodePoints);
}
// The error buffer in LoadFromText is this plus one byte for the terminator; snprintf cuts longer
// messages to 127 characters.
constexpr size_t kMaxErrorText = 127;

// Splits on '/' and drops empty segments, so "/zdl//contents/" gives ["zdl", "contents"] and "" or
// "/" gives none.
std::vector<std::string_view> PathSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  // Using <= lets a trailing slash set start to path.size(); find then returns npos, the empty
  // tail is skipped, and the loop breaks.
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) segments.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// The value of `name="..."` (or single-quoted) in a declaration's text.
std::string DeclarationValue(std::string_view declaration, std::string_view name) {
  // A match counts only at the start of a word, so looking up "encoding" never matches inside a
  // longer name ending in it. Spaces or tabs may surround '=', and either quote is accepted. For
  // example, `version = '1.0' encoding="utf-8"` yields "utf-8".
  size_t pos = 0;
  while ((pos = declaration.find(name, pos)) != std::string_view::npos) {
    size_t i = pos + name.size();
    const bool wordStart = pos == 0 || declaration[pos - 1] == ' ' ||
                           declaration[pos - 1] == '\t' || declaration[pos - 1] == '\n';
    // Advancing pos before any continue keeps a rejected match from being found again.
    pos = i;
    if (!wordStart) continue;
    while (i < declaration.size() && (declaration[i] == ' ' || declaration[i] == '\t'))
      ++i;
    if (i >= declaration.size() || declaration[i] != '=') continue;
    ++i;
    while (i < declaration.size() && (declaration[i] == ' ' || declaration[i] == '\t'))
      ++i;
    if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) continue;
    const char quote = declaration[i++];
    const size_t close = declaration.find(quote, i);
    // An unterminated quote yields "", the same as an absent name.
    if (close == std::string_view::npos) return "";
    return std::string(declaration.substr(i, close - i));
  }
  return "";
}

// Searches only the document's top-level nodes and returns the first declaration among them.
const tinyxml2::XMLDeclaration* FindDeclaration(const tinyxml2::XMLDocument& document) {
  for (const tinyxml2::XMLNode* node = document.FirstChild(); node; node = node->NextSibling()) {
    if (const tinyxml2::XMLDeclaration* declaration = node->ToDeclaration()) return declaration;
  }
  return nullptr;
}

// Entity escaping that tinyxml2 reads back unchanged. Control characters are written as character
// references, so a line break typed into a remark survives the round trip exactly; `quote` is the
// delimiter of an attribute value (0 for text).
// The characters that a printed text escapes whatever its quote: markup and control characters.
constexpr std::array<bool, 256> kEscaped = [] {
  // Code points 0x00–0x1F include tab and line feed, so these are written as references too, such
  // as "&#x0A;".
  std::array<bool, 256> escaped{};
  for (int c = 0; c < 0x20; ++c)
    escaped[c] = true;
  escaped['&'] = escaped['<'] = escaped['>'] = true;
  return escaped;
}();

// The text is copied in runs between special characters, so a text with none is appended in a
// single call. For example, "a<b\n" with quote 0 becomes "a&lt;b&#x0A;". The '"' and '\'' cases
// are reached only when that character is the current quote.
void AppendEscaped(std::string* out, std::string_view text, char quote) {
  auto special = [quote](char c) {
    return kEscaped[static_cast<unsigned char>(c)] || (quote && c == quote);
  };
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!special(c)) continue;
    out->append(text.substr(start, i - start));
    start = i + 1;
    switch (c) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '"':
        *out += "&quot;";
        break;
      case '\'':
        *out += "&apos;";
        break;
      default: {
        // "&#xHH;" is six characters plus the terminator, which fits in eight bytes.
        char reference[8];
        std::snprintf(reference, sizeof reference, "&#x%02X;", static_cast<unsigned char>(c));
        *out += reference;
      }
    }
  }
  out->append(text.substr(start));
}

class Printer {
 public:
  Printer(const tinyxml2::XMLDocument& document, std::string* out)
      : document_(document), out_(out) {}

  // Only the declaration and the root element's subtree are written; other top-level nodes are
  // not. Without a root, nothing is written.
  void PrintRoot() {
    const tinyxml2::XMLElement* root = document_.RootElement();
    if (!root) return;
    if (const tinyxml2::XMLDeclaration* declaration = FindDeclaration(document_)) {
      const std::string text = declaration->Value() ? declaration->Value() : "";
      const std::string version = DeclarationValue(text, "version");
      const std::string encoding = DeclarationValue(text, "encoding");
      *out_ += "<?xml version=\"" + version + "\"";
      if (!encoding.empty()) *out_ += " encoding=\"" + encoding + "\"";
      *out_ += " ?>\n";
    }
    PrintNode(*root, 0);
  }

 private:
  void Tabs(int depth) { out_->append(static_cast<size_t>(depth), '\t'); }

  void PrintText(const tinyxml2::XMLText& text) {
    // CDATA content is written raw between its markers, so it is not escaped.
    if (text.CData()) {
      *out_ += "<![CDATA[";
      *out_ += text.Value();
      *out_ += "]]>";
    } else {
      AppendEscaped(out_, text.Value(), 0);
    }
  }

  // The indent is written before every node kind, including text.
  void PrintNode(const tinyxml2::XMLNode& node, int depth) {
    Tabs(depth);
    if (const tinyxml2::XMLElement* element = node.ToElement()) {
      PrintElement(*element, depth);
    } else if (const tinyxml2::XMLText* text = node.ToText()) {
      PrintText(*text);  // text among elements
    } else if (node.ToComment()) {
      *out_ += "<!--";
      *out_ += node.Value();
      *out_ += "-->";
    } else if (node.ToUnknown()) {
      *out_ += "<!";
      *out_ += node.Value();
      *out_ += ">";
    }
  }

  void PrintElement(const tinyxml2::XMLElement& element, int depth) {
    *out_ += '<';
    *out_ += element.Name();
    for (const tinyxml2::XMLAttribute* a = element.FirstAttribute(); a; a = a->Next()) {
      CXmlDoc::AppendAttribute(out_, a->Name(), a->Value());
    }
    const tinyxml2::XMLNode* first = element.FirstChild();
    if (!first) {
      *out_ += " />";
      return;
    }
    // An element whose only child is text is printed on one line, as in <a>x</a>, with no indent
    // or line break added inside.
    if (!first->NextSibling() && first->ToText()) {
      *out_ += '>';
      PrintText(*first->ToText());
    } else {
      *out_ += '>';
      // Every non-text child starts a new line indented one tab deeper. The closing tag then goes
      // on its own line at the element's depth.
      for (const tinyxml2::XMLNode* child = first; child; child = child->NextSibling()) {
        if (!child->ToText()) *out_ += '\n';
        PrintNode(*child, depth + 1);
      }
      *out_ += '\n';
      Tabs(depth);
    }
    *out_ += "</";
    *out_ += element.Name();
    *out_ += '>';
  }

  const tinyxml2::XMLDocument& document_;
  std::string* out_;
};

}  // namespace

void CXmlDoc::AppendAttribute(std::string* out, std::string_view name, std::string_view value) {
  // A value holding a double quote is wrapped in single quotes, so only single quotes in it are
  // escaped. For example, `it's "x"` becomes ='it&apos;s "x"'.
  const char quote = value.find('"') == std::string_view::npos ? '"' : '\'';
  *out += ' ';
  out->append(name);
  *out += '=';
  *out += quote;
  AppendEscaped(out, value, quote);
  *out += quote;
}

CXmlDoc::CXmlDoc() = default;
CXmlDoc::~CXmlDoc() = default;

// The set's comparator is transparent, so a string_view lookup builds no temporary string. Set
// nodes keep their address across later inserts, and equal strings share one entry, which is why
// equal values give equal pointers.
const std::string* CXmlDoc::Cache(std::string_view value) {
  auto it = cache_.find(value);
  if (it == cache_.end()) it = cache_.emplace(value).first;
  return &*it;
}

int CXmlDoc::LoadFromText(std::string_view text, std::string* error) {
  // Cached strings belong to the previous document, so a new load ends the life of every pointer
  // handed out before it.
  cache_.clear();
  // PRESERVE_WHITESPACE keeps text such as indentation and line breaks exactly as read, matching
  // what the printer's control-character references restore.
  document_ = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
  const tinyxml2::XMLError result = document_->Parse(text.data(), text.size());
  // tinyxml2 accepts bare text or comments without any element; a document needs its root.
  if (result == tinyxml2::XML_SUCCESS && document_->RootElement()) return 1;
  if (error) {
    char message[kMaxErrorText + 1];
    // A parse that succeeds without a root element is reported as tinyxml2's empty-document error.
    if (result == tinyxml2::XML_SUCCESS) {
      std::snprintf(message, sizeof message, "[Error %d] %s",
                    static_cast<int>(tinyxml2::XML_ERROR_EMPTY_DOCUMENT), "no root element");
    } else {
      std::snprintf(message, sizeof message, "[Error %d] %s", static_cast<int>(result),
                    document_->ErrorStr() ? document_->ErrorStr() : "");
    }
    *error = message;
  }
  return 0;
}

bool CXmlDoc::CreateDocument() {
  if (document_) return false;
  cache_.clear();
  document_ = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
  // Linux has no ANSI code page apart from UTF-8, so 0 declares UTF-8 as 65001 does.
  const char* encoding = (outputCodePage_ == 65001 || outputCodePage_ == 0) ? "utf-8" : "";
  std::string declaration = "xml version=\"1.0\"";
  // The declaration text is what tinyxml2 writes between "<?" and "?>"; any code page other than 0
  // or 65001 leaves out the encoding field.
  if (*encoding) declaration += std::string(" encoding=\"") + encoding + "\"";
  document_->InsertFirstChild(document_->NewDeclaration(declaration.c_str()));
  return true;
}

XmlElement* CXmlDoc::GetElementByPath(std::string_view path) const {
  if (!document_) return nullptr;
  tinyxml2::XMLElement* element = document_->RootElement();
  const std::vector<std::string_view> segments = PathSegments(path);
  // An empty path, or a document without a root, yields the root itself, which may be null.
  if (!element || segments.empty()) return element;
  if (!platform::EqualsIgnoreCase(segments[0], element->Name())) return nullptr;
  for (size_t i = 1; element && i < segments.size(); ++i) {
    // Only the first segment ignores case; each later segment must match a child element's name
    // exactly, and only the first such child is followed.
    element = element->FirstChildElement(std::string(segments[i]).c_str());
  }
  return element;
}

XmlElement* CXmlDoc::CreateElementByPath(std::string_view path) {
  if (!document_) return nullptr;
  const std::vector<std::string_view> segments = PathSegments(path);
  if (segments.empty()) return nullptr;
  tinyxml2::XMLNode* parent = document_->RootElement();
  if (!parent) {
    // Without a root, only a one-segment path is accepted, and its element is appended to the
    // document, where it becomes the root.
    if (segments.size() > 1) return nullptr;
    parent = document_.get();
  } else if (segments.size() > 1) {
    if (!platform::EqualsIgnoreCase(segments[0], parent->ToElement()->Name())) return nullptr;
    // Intermediate segments reuse the first matching child or create one. For
    // "zdl/contents/survey", "contents" is found or added under the root, and a new "survey" is
    // then always appended, even when one already exists.
    for (size_t i = 1; i + 1 < segments.size(); ++i) {
      const std::string name(segments[i]);
      tinyxml2::XMLElement* child = parent->FirstChildElement(name.c_str());
      if (!child) child = parent->InsertEndChild(document_->NewElement(name.c_str()))->ToElement();
      parent = child;
    }
  }
  const std::string name(segments.back());
  return parent->InsertEndChild(document_->NewElement(name.c_str()))->ToElement();
}

XmlElement* CXmlDoc::FirstChildElement(const XmlElement* element, const char* name) const {
  // tinyxml2's const overload returns a const pointer; the cast lets the class hand out mutable
  // elements from const accessors.
  return element ? const_cast<XmlElement*>(element)->FirstChildElement(name) : nullptr;
}

XmlElement* CXmlDoc::NextSiblingElement(const XmlElement* element, const char* name) const {
  return element ? const_cast<XmlElement*>(element)->NextSiblingElement(name) : nullptr;
}

XmlNode* CXmlDoc::NextSibling(const XmlElement* element) const {
  return element ? const_cast<XmlElement*>(element)->NextSibling() : nullptr;
}

bool CXmlDoc::PrintsEscaped(char c) {
  return kEscaped[static_cast<unsigned char>(c)];
}

const char* CXmlDoc::ElementName(const XmlElement* element) {
  return element ? element->Name() : "";
}

// An absent attribute yields an empty view, so the result is the cached "" and not null.
const std::string* CXmlDoc::GetAttribute(const XmlElement* element, const char* name) {
  if (!element || !name) return nullptr;
  return Cache(AttributeView(element, name));
}

std::string_view CXmlDoc::AttributeView(const XmlElement* element, const char* name) const {
  const char* value = element && name ? element->Attribute(name) : nullptr;
  return value ? LimitedValue(value) : std::string_view();
}

void CXmlDoc::ForEachAttribute(
    const XmlElement* element,
    const std::function<void(std::string_view name, std::string_view value)>& each) const {
  if (!element) return;
  for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a; a = a->Next())
    each(a->Name(), LimitedValue(a->Value()));
}

std::string_view CXmlDoc::TextView(const XmlElement* element) const {
  const tinyxml2::XMLNode* first = element ? element->FirstChild() : nullptr;
  const tinyxml2::XMLText* text = first ? first->ToText() : nullptr;
  // Only a first child that is text counts; an element that starts with a child element reads as
  // empty.
  return text && text->Value() ? std::string_view(text->Value()) : std::string_view();
}

bool CXmlDoc::HasAttribute(const XmlElement* element, const char* name) const {
  // This tells an absent attribute from an empty one, which GetAttribute reports the same way.
  return element && name && element->Attribute(name);
}

std::string CXmlDoc::GetAttributeOrDefault(const XmlElement* element, const char* name,
                                           std::string_view defaultValue) {
  const std::string* value = GetAttribute(element, name);
  return value ? *value : std::string(defaultValue);
}

const std::string* CXmlDoc::GetText(const XmlElement* element) {
  if (!element) return nullptr;
  return Cache(TextView(element));
}

void CXmlDoc::SetAttribute(XmlElement* element, const char* name, std::string_view value) {
  if (!element || !name) return;
  // The view need not end in a terminator, so it is copied to a std::string before passing a C
  // string to tinyxml2.
  element->SetAttribute(name, std::string(value).c_str());
}

XmlElement* CXmlDoc::AddChildElement(XmlElement* parent, const char* name) {
  if (!document_ || !parent || !name) return nullptr;
  return parent->InsertEndChild(document_->NewElement(name))->ToElement();
}

XmlElement* CXmlDoc::SetText(XmlElement* element, std::string_view text) {
  if (!document_ || !element) return nullptr;
  tinyxml2::XMLNode* first = element->FirstChild();
  const std::string value(text);
  // An empty element gets a new text node, and an element holding only text has that node's value
  // replaced. For example, SetText on <a>x</a> with "y" gives <a>y</a>.
  if (!first) {
    element->InsertEndChild(document_->NewText(value.c_str()));
  } else if (!first->NextSibling() && first->ToText()) {
    first->SetValue(value.c_str());
  } else {
    return nullptr;
  }
  return element;
}

std::string CXmlDoc::GetEncoding() const {
  if (!document_) return "";
  const tinyxml2::XMLDeclaration* declaration = FindDeclaration(*document_);
  return declaration && declaration->Value() ? DeclarationValue(declaration->Value(), "encoding")
                                             : "";
}

bool CXmlDoc::IsUtf8() const {
  const std::string encoding = GetEncoding();
  // The comparison ignores case and accepts both spellings; a document without a declaration reads
  // as "" and so is not UTF-8.
  return platform::EqualsIgnoreCase(encoding, "utf-8") ||
         platform::EqualsIgnoreCase(encoding, "utf8");
}

bool CXmlDoc::ToString(std::string* out) const {
  // The output is cleared first, so a false result leaves it empty.
  out->clear();
  if (!document_) return false;
  Printer(*document_, out).PrintRoot();
  return true;
}
