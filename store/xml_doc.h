// CXmlDoc: the store's XML document over tinyxml2, with a printer of its own.
//
// Names and values are UTF-8 std::string. tinyxml2 parses and holds the tree; this class finds
// elements by a slash path ("zdl/contents": the first segment names the root, compared without
// regard to case; each further one the first child element of that exact name), reads values
// (an absent attribute reads as ""), writes values, and prints the document:
//
//   <?xml version="1.0" encoding="utf-8" ?>
//   <ZDL version="1.0.0.1">
//   \t<contents count="1" write_time="2026-12-12 09:30:00">
//   \t\t<survey survey_id="S1" hash="h" status="0" server_status="0">
//   \t\t\t<send_server show="0" answer="0" />
//   ...
//
// one node per line, one tab per depth, " />" for an element without children, an element with
// only text on one line, a value that holds a double quote in single quotes, no final line feed.
//
// Values returned by pointer live in the document's string cache until the document is released:
// two returned pointers are equal exactly when their strings are equal.
//
// Thread safety: none; one CXmlDoc serves one operation of one thread.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
class XMLNode;
}  // namespace tinyxml2

using XmlNode = tinyxml2::XMLNode;
using XmlElement = tinyxml2::XMLElement;

class CXmlDoc {
 public:
  CXmlDoc();
  ~CXmlDoc();
  CXmlDoc(const CXmlDoc&) = delete;
  CXmlDoc& operator=(const CXmlDoc&) = delete;

  // Parses `text` into a new document (releasing any previous one). 1 on success; 0 on a parse
  // error, with "[Error %d] %s" (tinyxml2's error id and text, at most 127 characters) in `error`.
  int LoadFromText(std::string_view text, std::string* error = nullptr);

  // Starts a document that holds only the declaration (version 1.0, the encoding of the output
  // code page). False when a document is already loaded.
  bool CreateDocument();
  bool HasDocument() const { return document_ != nullptr; }

  XmlElement* GetElementByPath(std::string_view path) const;
  // Creates the element named by the last segment under the path before it, creating missing
  // intermediate elements; "/ZDL" on a new document creates the root.
  XmlElement* CreateElementByPath(std::string_view path);

  // The first child element (of `name` when given). Null for a null element.
  XmlElement* FirstChildElement(const XmlElement* element, const char* name = nullptr) const;
  // The next sibling element of `name`. Null for a null element.
  XmlElement* NextSiblingElement(const XmlElement* element, const char* name) const;
  // The next sibling node of any kind.
  XmlNode* NextSibling(const XmlElement* element) const;
  static const char* ElementName(const XmlElement* element);
  // Whether the printer escapes `c` in every text and value, whatever the value's quote: markup
  // and control characters.
  static bool PrintsEscaped(char c);

  // The value of an attribute, cut to 1023 code points; "" when absent; null for a null element
  // or name.
  const std::string* GetAttribute(const XmlElement* element, const char* name);
  bool HasAttribute(const XmlElement* element, const char* name) const;
  // GetAttribute and GetText without the cache, for readers that copy what they need at once:
  // the view lives as long as the document and the element's value.
  std::string_view AttributeView(const XmlElement* element, const char* name) const;
  // Calls `each(name, value)` for the attributes of `element` in document order, each value as
  // AttributeView gives it: one pass for a reader that takes several, where AttributeView
  // searches the element's attributes for each name.
  void ForEachAttribute(
      const XmlElement* element,
      const std::function<void(std::string_view name, std::string_view value)>& each) const;
  std::string_view TextView(const XmlElement* element) const;
  std::string GetAttributeOrDefault(const XmlElement* element, const char* name,
                                    std::string_view defaultValue);
  // The element's text when its first child is text, else "".
  const std::string* GetText(const XmlElement* element);

  // Sets an attribute (appended when new, replaced in place when present).
  void SetAttribute(XmlElement* element, const char* name, std::string_view value);
  XmlElement* AddChildElement(XmlElement* parent, const char* name);
  // Replaces the text of an element that holds only text, or adds text to an empty one. Null,
  // and no change, for an element with other children.
  XmlElement* SetText(XmlElement* element, std::string_view text);

  // The declaration's encoding ("" without one), and whether it names UTF-8.
  std::string GetEncoding() const;
  bool IsUtf8() const;

  // Prints the document. False when there is no document.
  bool ToString(std::string* out) const;

  // Appends ` name="value"` exactly as the printer writes an attribute (escaped; single quotes when
  // the value holds a double quote), for writers that print a document without building it.
  static void AppendAttribute(std::string* out, std::string_view name, std::string_view value);

  // The code page whose encoding CreateDocument declares: 65001 (the default) "utf-8"; 0 the
  // system's, which on Linux is UTF-8 too; any other an empty encoding.
  void SetOutputCodePage(int codePage) { outputCodePage_ = codePage; }

 private:
  const std::string* Cache(std::string_view value);

  std::set<std::string, std::less<>> cache_;
  std::unique_ptr<tinyxml2::XMLDocument> document_;
  int outputCodePage_ = 65001;
};
