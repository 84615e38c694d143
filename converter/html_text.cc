/*
 * Escapes text for HTML and turns survey values into the forms the page shows. A 256-entry
 * byte-class table, built at compile time, lets AppendEscaped copy plain runs in bulk and stop
 * only at bytes that need work. DecodeAt checks UTF-8 strictly and serves the escaper, the cut in
 * PeriodTimeText and ScriptCounter. The free functions keep no state; a ScriptCounter adds up
 * counts over its Add calls, and Result reads them.
 */
#include "converter/html_text.h"

#include <array>
#include <cstdint>

namespace converter {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// What a byte needs in AppendEscaped: nothing, a reference, a replacement, or a UTF-8 check.
enum ByteClass : uint8_t { kPlain, kEscape, kControl, kMultiByte };

// Bytes from 0x80 up need a UTF-8 check, and C0 and DEL get the replacement. The overrides run
// after the loop, so tab and line feed go back to plain and carriage return (0x0D) ends as
// kEscape, not kControl.
constexpr std::array<ByteClass, 256> MakeByteClasses() {
  std::array<ByteClass, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80)
      classes[c] = kMultiByte;
    else if (c < 0x20 || c == 0x7F)
      classes[c] = kControl;
    else
      classes[c] = kPlain;
  }
  classes['\t'] = kPlain;
  classes['\n'] = kPlain;
  for (unsigned char c : {'&', '<', '>', '"', '\'', '\r'})
    classes[c] = kEscape;
  return classes;
}

constexpr std::array<ByteClass, 256> kByteClasses = MakeByteClasses();

// Decodes the UTF-8 sequence at text[i]: its code point and length, or length 0 when the bytes
// there are not a well-formed sequence (overlong forms, surrogates and values past U+10FFFF
// included).
struct Decoded {
  char32_t codePoint;
  size_t length;
};

// Needs i < text.size(). Lead bytes C0, C1, F5 to FF and bare continuation bytes take the else
// branch. Example "\xC3\xA9": length 2, start 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at
// least 0x80, so the result is {0xE9, 2}. The overlong "\xE0\x80\x80" gives 0, which is below
// 0x800, so its length is 0.
Decoded DecodeAt(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  size_t length;
  char32_t codePoint;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, codePoint = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, codePoint = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    return {0, 0};
  }
  // A sequence cut off by the end of text fails here instead of reading past it.
  if (text.size() - i < length) return {0, 0};
  for (size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return {0, 0};
    codePoint = (codePoint << 6) | (byte(k) & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return {0, 0};
  return {codePoint, length};
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Only `text` is folded, so lowerPrefix must already be lower case.
bool StartsWithLower(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

std::string_view TrimAsciiSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(kSpace);
  // Empty or all-space text gives an empty view.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

// Each pass copies one plain run and then handles one byte or one whole valid sequence. An invalid
// sequence replaces only its lead byte. Its continuation bytes then fail DecodeAt one by one, so
// "\xE0\x80\x80" gives three U+FFFD.
void AppendEscaped(std::string* out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // The common case first: a run of bytes that go out as they are.
    size_t run = i;
    while (run < text.size() && kByteClasses[static_cast<unsigned char>(text[run])] == kPlain)
      ++run;
    out->append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;

    const char c = text[i];
    switch (kByteClasses[static_cast<unsigned char>(c)]) {
      case kEscape:
        switch (c) {
          case '&':
            out->append("&amp;");
            break;
          case '<':
            out->append("&lt;");
            break;
          case '>':
            out->append("&gt;");
            break;
          case '"':
            out->append("&quot;");
            break;
          case '\'':
            out->append("&#39;");
            break;
          default:  // '\r'
            out->append("&#13;");
            break;
        }
        ++i;
        break;
      case kControl:
        out->append(kReplacement);
        ++i;
        break;
      case kMultiByte:
        if (const Decoded decoded = DecodeAt(text, i); decoded.length != 0) {
          out->append(text.data() + i, decoded.length);
          i += decoded.length;
        } else {
          out->append(kReplacement);
          ++i;
        }
        break;
      // Cannot occur here: the run loop stops only at a byte that is not plain.
      case kPlain:
        break;
    }
  }
}

std::string Escaped(std::string_view text) {
  std::string out;
  // Guesses an eighth extra room for references; append grows the string past it when needed.
  out.reserve(text.size() + text.size() / 8);
  AppendEscaped(&out, text);
  return out;
}

bool IsWebAddress(std::string_view address) {
  if (address.size() > kMaxLinkAddress) return false;
  size_t hostStart;
  if (StartsWithLower(address, "https://"))
    hostStart = 8;
  else if (StartsWithLower(address, "http://"))
    hostStart = 7;
  else
    return false;
  if (hostStart == address.size()) return false;
  const char first = address[hostStart];
  if (first == '/' || first == '\\' || first == '?' || first == '#' || first == '@') return false;
  // Checks the whole address, scheme included. Bytes from 0x80 up pass.
  for (char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// "2026-12-01 09:00:00.000" matches the shape over its first 16 bytes and gives "2026-12-01
// 09:00".
std::string PeriodTimeText(std::string_view value) {
  value = TrimAsciiSpace(value);
  // "YYYY-MM-DD hh:mm": digits everywhere but at the separators.
  constexpr std::string_view kShape = "0000-00-00 00:00";
  bool shaped = value.size() >= kShape.size();
  for (size_t i = 0; shaped && i < kShape.size(); ++i) {
    shaped = kShape[i] == '0' ? IsDigit(value[i]) : value[i] == kShape[i];
  }
  if (shaped) return std::string(value.substr(0, kShape.size()));

  constexpr size_t kMaxCodePoints = 32;
  size_t end = 0;
  // Counts code points, and each invalid byte counts as one. The cut never splits a valid
  // sequence. An empty value leaves end at 0.
  for (size_t count = 0; end < value.size() && count < kMaxCodePoints; ++count) {
    const Decoded decoded = DecodeAt(value, end);
    end += decoded.length ? decoded.length : 1;
  }
  return std::string(value.substr(0, end));
}

bool IsQuestionId(std::string_view text) {
  if (text.empty()) return false;
  long long value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
    // Checking after every digit keeps the long long from overflowing; "2147483648" fails at its
    // last digit. The value > 0 test rejects "0" and "000".
    if (value > 2147483647) return false;
  }
  return value > 0;
}

std::string FormatNumbers(std::string_view format, std::initializer_list<long long> numbers) {
  std::string out;
  out.reserve(format.size() + 16);
  auto next = numbers.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // A lone '%' at the end is copied as it is.
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      // With no numbers left, "%d" falls through: '%' is copied now and 'd' on the next pass.
      // Surplus numbers are ignored. Example: "%d of %d%%" with {3} gives "3 of %d%".
      if (format[i + 1] == 'd' && next != numbers.end()) {
        out += std::to_string(*next++);
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

void ScriptCounter::Add(std::string_view text) {
  // The budget is shared by all Add calls. The cut can split a sequence at its end, and those
  // bytes are then skipped as invalid.
  if (bytes_ >= kEnoughBytes) return;
  if (text.size() > kEnoughBytes - bytes_) text = text.substr(0, kEnoughBytes - bytes_);
  bytes_ += text.size();
  for (size_t i = 0; i < text.size();) {
    const Decoded decoded = DecodeAt(text, i);
    // Invalid bytes are skipped one at a time and counted in no script.
    if (decoded.length == 0) {
      ++i;
      continue;
    }
    i += decoded.length;
    const char32_t c = decoded.codePoint;
    // Hangul syllables, Jamo and compatibility Jamo; next, hiragana and katakana, the katakana
    // phonetic extensions and halfwidth katakana; last, CJK unified ideographs, extension A and
    // compatibility ideographs.
    if ((c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) ||
        (c >= 0x3130 && c <= 0x318F)) {
      ++hangul_;
    } else if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
               (c >= 0xFF66 && c <= 0xFF9F)) {
      ++kana_;
    } else if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
               (c >= 0xF900 && c <= 0xFAFF)) {
      ++han_;
    }
  }
}

Script ScriptCounter::Result() const {
  // Hangul wins a tie with kana: 3 and 3 give Korean, while 2 Hangul and 5 kana give Japanese. Any
  // kana beats Han.
  if (hangul_ > 0 && hangul_ >= kana_) return Script::kKorean;
  if (kana_ > 0) return Script::kJapanese;
  if (han_ > 0) return Script::kChinese;
  return Script::kOther;
}

}  // namespace converter
