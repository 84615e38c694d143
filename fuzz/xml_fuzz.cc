// Parses any text as XML and prints it: the printed text must parse again into the same tree of
// elements under the root (the printer prints the root element; anything beside it is dropped).
#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/xml_doc.h"

namespace {

// An element's name, attributes and child elements, in document order; text is left out, since a
// text node among elements gains the indentation of its line when printed.
void Shape(CXmlDoc& document, const XmlElement* element, std::string* out) {
  *out += '<';
  *out += CXmlDoc::ElementName(element);
  for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
    *out += ' ';
    *out += a->Name();
    *out += '=';
    *out += a->Value();
  }
  for (const XmlElement* child = document.FirstChildElement(element); child;
       child = document.NextSiblingElement(child, nullptr)) {
    Shape(document, child, out);
  }
  *out += '>';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CXmlDoc document;
  if (!document.LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size))) {
    return 0;
  }
  std::string printed;
  if (!document.ToString(&printed)) abort();
  XmlElement* root = document.GetElementByPath("");
  if (!root) return 0;
  CXmlDoc again;
  std::string error;
  if (!again.LoadFromText(printed, &error)) abort();  // our own output must parse
  std::string before, after;
  Shape(document, root, &before);
  Shape(again, again.GetElementByPath(""), &after);
  if (before != after) abort();
  return 0;
}
