/*
 * Tests CXmlDoc by building or loading small documents, then checking the exact printed text, the
 * values read back by path and attribute, and how failures behave. Printed text puts one tab per
 * level of depth and a newline between elements. Empty elements close themselves and there is no
 * newline at the end. LoadFromText returns 1 on success and 0 on a parse error.
 */
#include "store/xml_doc.h"

#include <gtest/gtest.h>

namespace {

// Builds the index layout through the element API. The expected string pins every byte, so a
// change to the printer's spacing, quoting or escaping breaks this test.
TEST(XmlDocTest, PrintsTheIndexShapeByteForByte) {
  CXmlDoc document;
  ASSERT_TRUE(document.CreateDocument());
  XmlElement* root = document.CreateElementByPath("/ZDL");
  ASSERT_NE(root, nullptr);
  document.SetAttribute(root, "version", "1.0.0.1");
  XmlElement* contents = document.AddChildElement(root, "contents");
  document.SetAttribute(contents, "count", "1");
  XmlElement* survey = document.AddChildElement(contents, "survey");
  document.SetAttribute(survey, "survey_id", "S1");
  XmlElement* send = document.AddChildElement(survey, "send_server");
  document.SetAttribute(send, "show", "0");
  XmlElement* title = document.AddChildElement(survey, "title");
  // In text, only < and & are escaped; both kinds of quote are printed as they are.
  document.SetText(title, "a < b & \"c\"");
  // The value holds both kinds of quote, so the attribute is printed in single quotes. Only '
  // becomes &apos; and & becomes &amp;, while " stays raw.
  document.SetAttribute(survey, "quote", "say \"hi\" & 'bye'");

  std::string text;
  ASSERT_TRUE(document.ToString(&text));
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<ZDL version=\"1.0.0.1\">\n"
            "\t<contents count=\"1\">\n"
            "\t\t<survey survey_id=\"S1\" quote='say \"hi\" &amp; &apos;bye&apos;'>\n"
            "\t\t\t<send_server show=\"0\" />\n"
            "\t\t\t<title>a &lt; b &amp; \"c\"</title>\n"
            "\t\t</survey>\n"
            "\t</contents>\n"
            "</ZDL>");
}

// Round trip: the second load must give back the decoded values, and a reprint must equal the
// first print byte for byte.
TEST(XmlDocTest, PrintedTextParsesBackToTheSameValues) {
  CXmlDoc document;
  ASSERT_EQ(document.LoadFromText("<survey id='x'><remarks>line one&#x0D;&#x0A;&lt;two&gt;\t"
                                  "</remarks><c><![CDATA[<raw> & ]]></c><!-- note --></survey>"),
            1);
  std::string printed;
  ASSERT_TRUE(document.ToString(&printed));
  // The tab and the CR LF in text are printed as character references. The CDATA section and the
  // comment survive unchanged.
  EXPECT_EQ(printed,
            "<survey id=\"x\">\n"
            "\t<remarks>line one&#x0D;&#x0A;&lt;two&gt;&#x09;</remarks>\n"
            "\t<c><![CDATA[<raw> & ]]></c>\n"
            "\t<!-- note -->\n"
            "</survey>");
  CXmlDoc again;
  ASSERT_EQ(again.LoadFromText(printed), 1);
  EXPECT_EQ(*again.GetText(again.GetElementByPath("survey/remarks")), "line one\r\n<two>\t");
  EXPECT_EQ(*again.GetText(again.GetElementByPath("survey/c")), "<raw> & ");
  std::string reprinted;
  again.ToString(&reprinted);
  EXPECT_EQ(reprinted, printed);
}

TEST(XmlDocTest, PathsAndValues) {
  CXmlDoc document;
  ASSERT_EQ(document.LoadFromText("<ZDL><contents count='2'><survey a='' /></contents></ZDL>"), 1);
  XmlElement* contents = document.GetElementByPath("zdl/contents");
  ASSERT_NE(contents, nullptr) << "the root is matched without regard to case";
  EXPECT_EQ(document.GetElementByPath("zdl/Contents"), nullptr) << "other steps are exact";
  EXPECT_EQ(document.GetElementByPath("other/contents"), nullptr);
  // An empty path gives the same element as the root's own name.
  EXPECT_EQ(document.GetElementByPath(""), document.GetElementByPath("ZDL"));

  XmlElement* survey = document.FirstChildElement(contents, "survey");
  const std::string* absent = document.GetAttribute(survey, "missing");
  const std::string* empty = document.GetAttribute(survey, "a");
  EXPECT_EQ(*absent, "");
  // A missing attribute reads as a pointer to an empty string, never as null. It is the same
  // pointer as an attribute whose value is empty.
  EXPECT_EQ(absent, empty) << "equal strings share one cached copy";
  EXPECT_NE(document.GetAttribute(contents, "count"), empty);
  EXPECT_EQ(document.GetAttribute(nullptr, "a"), nullptr);
  EXPECT_FALSE(document.HasAttribute(survey, "missing"));
  EXPECT_EQ(document.GetAttributeOrDefault(nullptr, "a", "dflt"), "dflt");
}

// The attribute value is 3000 bytes of three-byte characters followed by 1000 'x'.
TEST(XmlDocTest, LongValuesAreCutAtWholeCodePoints) {
  std::string value;
  for (int i = 0; i < 1000; ++i)
    value += "\xED\x95\x9C";  // 1000 code points, 3 bytes each
  value += std::string(1000, 'x');
  CXmlDoc document;
  ASSERT_EQ(document.LoadFromText("<a v=\"" + value + "\" />"), 1);
  const std::string& read = *document.GetAttribute(document.GetElementByPath("a"), "v");
  // What remains is all 3000 multibyte bytes plus 23 of the x's. The cut falls after whole
  // characters, and no three-byte sequence is split.
  EXPECT_EQ(read.size(), 3000u + 23u);
}

TEST(XmlDocTest, SetTextOnlyOnTextOrEmptyElements) {
  CXmlDoc document;
  ASSERT_EQ(document.LoadFromText("<r><t>old</t><e /><m><child /></m></r>"), 1);
  XmlElement* root = document.GetElementByPath("r");
  EXPECT_NE(document.SetText(document.FirstChildElement(root, "t"), "new"), nullptr);
  EXPECT_NE(document.SetText(document.FirstChildElement(root, "e"), "added"), nullptr);
  // An element that has child elements refuses text, and null reports the refusal.
  EXPECT_EQ(document.SetText(document.FirstChildElement(root, "m"), "x"), nullptr);
  std::string text;
  document.ToString(&text);
  EXPECT_EQ(text, "<r>\n\t<t>new</t>\n\t<e>added</e>\n\t<m>\n\t\t<child />\n\t</m>\n</r>");
}

TEST(XmlDocTest, CreationAndDeclaration) {
  CXmlDoc document;
  EXPECT_EQ(document.CreateElementByPath("/ZDL"), nullptr) << "no document yet";
  ASSERT_TRUE(document.CreateDocument());
  EXPECT_FALSE(document.CreateDocument()) << "only on an empty object";
  EXPECT_TRUE(document.IsUtf8());
  document.CreateElementByPath("/ZDL");
  EXPECT_NE(document.CreateElementByPath("ZDL/a/b"), nullptr) << "intermediate a is created";
  EXPECT_EQ(document.CreateElementByPath("Other/x"), nullptr);
  EXPECT_NE(document.GetElementByPath("zdl/a/b"), nullptr);

  CXmlDoc plain;
  // With this output code page, the declaration printed below carries no encoding attribute and
  // GetEncoding is empty.
  plain.SetOutputCodePage(949);
  plain.CreateDocument();
  plain.CreateElementByPath("r");
  std::string text;
  plain.ToString(&text);
  EXPECT_EQ(text, "<?xml version=\"1.0\" ?>\n<r />");
  EXPECT_EQ(plain.GetEncoding(), "");
}

// Each kind of bad input must return 0 and leave an error starting with "[Error ". The error is at
// most 127 bytes.
TEST(XmlDocTest, ParseErrorsAreReported) {
  CXmlDoc document;
  std::string error;
  EXPECT_EQ(document.LoadFromText("<a><b></a>", &error), 0);
  EXPECT_EQ(error.rfind("[Error ", 0), 0u) << error;
  EXPECT_LE(error.size(), 127u);
  EXPECT_EQ(document.LoadFromText(std::string(200, '<') + "x", &error), 0);
  EXPECT_EQ(document.LoadFromText("only text, no element", &error), 0);
  EXPECT_EQ(document.LoadFromText("<!-- a comment alone -->", &error), 0);
  std::string deep;
  for (int i = 0; i < 5000; ++i)
    deep += "<d>";
  // Five thousand nested elements must fail to load instead of exhausting the stack.
  EXPECT_EQ(document.LoadFromText(deep, &error), 0)
      << "a too deep document is an error, not a crash";
  std::string out;
  // After a failed load, ToString still succeeds.
  EXPECT_TRUE(document.ToString(&out)) << "a failed document prints as empty";
}

}  // namespace
