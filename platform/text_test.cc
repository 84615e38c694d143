/*
 * Checks the text helpers against fixed inputs: UTF-16LE round trips and rejections, cutting and
 * counting by code point, atoi-style parsing with saturation, and splitting, replacing, trimming
 * and case-insensitive comparison.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <climits>

namespace platform {
namespace {

TEST(Utf16Test, RoundTripsEveryPlane) {
  const std::string text = "A\xC3\xA9\xED\x95\x9C\xF0\x9F\x98\x80";  // A é 한 😀
  std::string wide, back;
  ASSERT_TRUE(Utf8ToUtf16Le(text, &wide));
  // The expected string is built with an explicit length of 10, because it holds NUL bytes that
  // would end a plain literal.
  EXPECT_EQ(wide, std::string("A\0\xE9\0\x5C\xD5\x3D\xD8\x00\xDE", 10));
  ASSERT_TRUE(Utf16LeToUtf8(wide, &back));
  EXPECT_EQ(back, text);
}

TEST(Utf16Test, RefusesMalformedInput) {
  // `out` starts non-empty so that the check below proves a failed conversion clears it.
  std::string out = "untouched";
  EXPECT_FALSE(Utf8ToUtf16Le("\xC0\xAF", &out));      // overlong "/"
  EXPECT_FALSE(Utf8ToUtf16Le("\xED\xA0\x80", &out));  // a surrogate written as UTF-8
  EXPECT_FALSE(Utf8ToUtf16Le("\xE2\x82", &out));      // cut sequence
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(Utf16LeToUtf8(std::string("\x3D\xD8", 2), &out));          // lone high surrogate
  EXPECT_FALSE(Utf16LeToUtf8(std::string("\x00\xDE\x41\x00", 4), &out));  // lone low surrogate
  // One byte is rejected by the length check alone.
  EXPECT_FALSE(Utf16LeToUtf8(std::string("\x41", 1), &out));              // odd length
}

TEST(CodePointTest, CutsWholeSequencesOnly) {
  const std::string text = "ab\xED\x95\x9C\xEA\xB8\x80";  // "ab한글"
  // Two one-byte and two three-byte sequences make eight bytes but four code points.
  EXPECT_EQ(CountCodePoints(text), 4u);
  // Three code points end after byte 5, at the end of the first three-byte sequence.
  EXPECT_EQ(CutCodePoints(text, 3), "ab\xED\x95\x9C");
  EXPECT_EQ(CutCodePoints(text, 0), "");
  // A limit past the code point count returns the text unchanged.
  EXPECT_EQ(CutCodePoints(text, 10), text);
}

TEST(TextTest, ParseLeadingIntReadsAsAtoi) {
  const struct {
    const char* text;
    long long value;
  } cases[] = {
      {"42", 42},
      {"  -7x", -7},
      {"+3", 3},
      {"", 0},
      {"abc", 0},
      {"12|3", 12},
      {"99999999999999999999", LLONG_MAX},
      {"-99999999999999999999", LLONG_MIN},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseLeadingInt(c.text), c.value) << c.text;
}

TEST(TextTest, SplitAndReplace) {
  EXPECT_EQ(Split("|A||B|", '|', false), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Split("|A||B|", '|', true), (std::vector<std::string>{"", "A", "", "B", ""}));
  // One pass that resumes after the inserted text: three spaces leave two.
  EXPECT_EQ(ReplaceAll("a   b", "  ", " "), "a  b");
  // Each inserted "aa" is skipped, so the three matches give exactly six a's.
  EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(Trim("  x \n"), "x");
  EXPECT_TRUE(EqualsIgnoreCase("-CMD:Show_User", "-cmd:show_user"));
}

}  // namespace
}  // namespace platform
