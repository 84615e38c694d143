// Text helpers of the contents converter: HTML escaping, and the readings of document values that
// the page shows (link addresses, period times, question ids, the script of the survey's texts).
//
// Everything here works on UTF-8 and keeps no state; any function may be called from any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace converter {

// Appends `text` to `out` so that HTML reads it back as the same text, in element content and in
// a double- or single-quoted attribute value alike: & < > " ' become character references, a
// carriage return becomes &#13; (the parser would turn a raw one into a line feed), other C0
// control characters and every byte of an invalid UTF-8 sequence become U+FFFD.
void AppendEscaped(std::string* out, std::string_view text);
std::string Escaped(std::string_view text);

// Longest link address the page makes a link of; a longer one is shown as text.
inline constexpr size_t kMaxLinkAddress = 2048;

// True for an absolute http:// or https:// address (scheme in any case) with a host, no white
// space or control characters, and at most kMaxLinkAddress bytes. Only such addresses become
// links; anything else (javascript:, data:, relative or protocol-relative addresses) stays text.
bool IsWebAddress(std::string_view address);

// A period bound as the page shows it: "2026-12-01 09:00:00.000" gives "2026-12-01 09:00". A
// value that does not start with "YYYY-MM-DD hh:mm" is shown as it is, trimmed and cut to 32 code
// points; an empty one gives "".
std::string PeriodTimeText(std::string_view value);

// A question id that may name form fields and element ids: decimal digits only, 1 to 2147483647
// (leading zeros allowed; the viewer compares the id as written). False for anything else.
bool IsQuestionId(std::string_view text);

// `format` with each "%d" replaced by the next number ("%%" is a percent sign; other "%"
// sequences and surplus "%d" stay as they are). Translated texts never reach printf.
std::string FormatNumbers(std::string_view format, std::initializer_list<long long> numbers);

// The CJK script that a survey's texts are written in, for the glyph forms and line breaking of
// the page: Hangul means Korean, kana Japanese, Han characters alone Chinese.
enum class Script { kOther, kKorean, kJapanese, kChinese };

class ScriptCounter {
 public:
  // Counts the code points of `text`; stops counting once kEnoughBytes bytes were looked at.
  void Add(std::string_view text);
  Script Result() const;

  static constexpr size_t kEnoughBytes = 16 * 1024;

 private:
  size_t bytes_ = 0;
  size_t hangul_ = 0;
  size_t kana_ = 0;
  size_t han_ = 0;
};

}  // namespace converter
