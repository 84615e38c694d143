/*
 * Converts text between UTF-8 and UTF-16LE byte strings, counts and cuts UTF-8 by code point, and
 * provides ASCII case folding, trimming, splitting, replacing and atoi-style integer parsing.
 * DecodeUtf8 does all the validating. The converters reject the whole input at the first invalid
 * sequence, while counting and cutting step over an invalid byte as one unit. UTF-16 units are
 * stored in a std::string as two bytes, low byte first. No function keeps state between calls.
 */
#include "platform/text.h"

#include <climits>
#include <cstdint>

namespace platform {
namespace {

// Decodes one UTF-8 sequence at `i`. Returns its length, or 0 when it is not valid UTF-8
// (overlong forms, surrogates and values above U+10FFFF included).
size_t DecodeUtf8(std::string_view s, size_t i, char32_t* cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len;
  char32_t value;
  char32_t min;
  // The lead byte's high bits give the length, and min is the smallest value that really needs it;
  // C0 AF decodes to 0x2F, which is below 0x80, so it is rejected as overlong.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, value = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, value = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte (10xxxxxx) or a byte 0xF8 and above cannot start a sequence.
    return 0;
  }
  // The caller guarantees i < s.size(); a sequence cut off by the end of the text is rejected here
  // before any byte past the end is read.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  // Values above U+10FFFF and the surrogate range, which is only valid in UTF-16, are rejected
  // even when their bytes are well formed.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return len;
}

void AppendUtf16Unit(std::string* out, uint16_t unit) {
  out->push_back(static_cast<char>(unit & 0xFF));
  out->push_back(static_cast<char>(unit >> 8));
}

void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // For example, U+00E9 gives 0xC0 | 0x03 and 0x80 | 0x29, which is C3 A9.
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool Utf8ToUtf16Le(std::string_view utf8, std::string* out) {
  out->clear();
  // Each code point of 1 to 3 bytes gives 2 bytes and each 4-byte one gives 4, so twice the input
  // size is always enough.
  out->reserve(utf8.size() * 2);
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp;
    const size_t len = DecodeUtf8(utf8, i, &cp);
    if (len == 0) {
      out->clear();
      return false;
    }
    if (cp >= 0x10000) {
      // Above the BMP, 0x10000 is subtracted to leave 20 bits: the top 10 go to a high surrogate
      // and the low 10 to a low one, so U+10437 becomes D801 DC37.
      cp -= 0x10000;
      AppendUtf16Unit(out, static_cast<uint16_t>(0xD800 | (cp >> 10)));
      AppendUtf16Unit(out, static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      AppendUtf16Unit(out, static_cast<uint16_t>(cp));
    }
    i += len;
  }
  return true;
}

bool Utf16LeToUtf8(std::string_view utf16le, std::string* out) {
  out->clear();
  // An odd byte count cannot be whole units, so it is rejected before any unit is read.
  if (utf16le.size() % 2 != 0) return false;
  auto unitAt = [&](size_t i) {
    return static_cast<uint16_t>(static_cast<unsigned char>(utf16le[i]) |
                                 (static_cast<unsigned char>(utf16le[i + 1]) << 8));
  };
  for (size_t i = 0; i < utf16le.size(); i += 2) {
    const uint16_t unit = unitAt(i);
    char32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate needs a following unit; i + 2 equal to the size means there is none.
      if (i + 2 >= utf16le.size()) {
        out->clear();
        return false;
      }
      const uint16_t low = unitAt(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) {
        out->clear();
        return false;
      }
      // This reverses the split in Utf8ToUtf16Le, and the extra i += 2 together with the loop's
      // step moves past both units.
      cp = 0x10000 + ((static_cast<char32_t>(unit - 0xD800) << 10) | (low - 0xDC00));
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out->clear();
      return false;
    }
    AppendUtf8(out, cp);
  }
  return true;
}

size_t CountCodePoints(std::string_view utf8) {
  size_t count = 0;
  // An invalid byte advances by one and counts as one code point, so the loop always makes
  // progress.
  for (size_t i = 0; i < utf8.size(); ++count) {
    char32_t cp;
    const size_t len = DecodeUtf8(utf8, i, &cp);
    i += len == 0 ? 1 : len;
  }
  return count;
}

std::string_view CutCodePoints(std::string_view utf8, size_t maxCodePoints) {
  size_t i = 0;
  // The cut ends only after a whole valid sequence or a single invalid byte, so maxCodePoints 0
  // gives "" and a limit beyond the count gives the whole text.
  for (size_t count = 0; i < utf8.size() && count < maxCodePoints; ++count) {
    char32_t cp;
    const size_t len = DecodeUtf8(utf8, i, &cp);
    i += len == 0 ? 1 : len;
  }
  return utf8.substr(0, i);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Only A-Z are folded, so non-ASCII bytes must match exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = LowerAscii(c);
  return out;
}

std::string_view Trim(std::string_view text, std::string_view chars) {
  const size_t first = text.find_first_not_of(chars);
  // Text made only of trimmed characters, or empty text, gives an empty view.
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

std::vector<std::string> Split(std::string_view text, char separator, bool keepEmpty) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    // Every separator ends a piece, so "|A||B|" gives five pieces with keepEmpty; empty text gives
    // one empty piece, or none without keepEmpty.
    const size_t end = text.find(separator, start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (keepEmpty || !piece.empty()) pieces.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  // An empty `from` would match again at the same position forever.
  if (from.empty()) return out;
  for (size_t pos = out.find(from); pos != std::string::npos;
       pos = out.find(from, pos + to.size())) {
    out.replace(pos, from.size(), to);
  }
  return out;
}

long long ParseLeadingInt(std::string_view text) {
  size_t i = 0;
  // Space and '\t' through '\r' are the characters C's isspace accepts in the C locale.
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // value * 10 + digit fits only while value <= (LLONG_MAX - digit) / 10, so this check comes
    // before the multiply and returns the saturated limit with the sign.
    if (value > (LLONG_MAX - digit) / 10) return negative ? LLONG_MIN : LLONG_MAX;
    value = value * 10 + digit;
  }
  // Without saturation value is at most LLONG_MAX, so negating it cannot overflow.
  return negative ? -value : value;
}

int AtoI(std::string_view text) {
  const long long value = ParseLeadingInt(text);
  return static_cast<int>(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value);
}

}  // namespace platform
