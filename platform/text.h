// Text helpers. Text is UTF-8 in memory; UTF-16LE exists only on the wires that carry it
// (mailslot messages, agent pipe fields), converted here at the boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// UTF-8 to UTF-16LE bytes and back. Invalid input gives false and leaves `out` empty.
bool Utf8ToUtf16Le(std::string_view utf8, std::string* out);
bool Utf16LeToUtf8(std::string_view utf16le, std::string* out);

// Number of Unicode code points of valid UTF-8 text (bytes of an invalid sequence count as one
// each).
size_t CountCodePoints(std::string_view utf8);

// The first `maxCodePoints` code points of `utf8`; never splits a UTF-8 sequence.
std::string_view CutCodePoints(std::string_view utf8, size_t maxCodePoints);

// ASCII case-insensitive comparisons (command words, language tags, request names).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
std::string ToLowerAscii(std::string_view text);

// Removes the characters of `chars` at both ends.
std::string_view Trim(std::string_view text, std::string_view chars = " \t\v\n\r");

// Splits on `separator`; with `keepEmpty` false, empty pieces are dropped.
std::vector<std::string> Split(std::string_view text, char separator, bool keepEmpty);

// Replaces every occurrence of `from` (non-empty) by `to`, scanning left to right and resuming
// after the inserted text.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// Leading decimal integer as C's atoi reads it: optional spaces and sign, then digits; 0 when
// there are none; saturates instead of overflowing.
long long ParseLeadingInt(std::string_view text);

// ParseLeadingInt clamped to int: how the agent reads a number attribute ("12abc" is 12, "x" 0).
int AtoI(std::string_view text);

}  // namespace platform
