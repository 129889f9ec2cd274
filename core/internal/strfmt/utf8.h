// UTF-8 decoding with the error convention the quoting and JSON code need.
//
// Invalid input never stops decoding: each byte that does not start a valid,
// shortest-form encoding of a scalar value decodes as kRuneError with width
// 1, so callers can escape it byte by byte and go on.
#ifndef CORVANE_STRFMT_UTF8_H_
#define CORVANE_STRFMT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::strfmt {

// U+FFFD, the replacement character.
inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;
  size_t width;  // bytes consumed: 1 to 4; 0 only for empty input
};

// Decodes the first rune of s. Overlong forms, surrogates, values above
// U+10FFFF and truncated sequences give {kRuneError, 1}.
DecodedRune DecodeRune(std::string_view s);

// Whether s is entirely valid UTF-8.
bool ValidUTF8(std::string_view s);

// s with each run of invalid bytes replaced by one U+FFFD, as Go's
// strings.ToValidUTF8 does: for text that must be valid UTF-8 (protobuf).
std::string ToValidUTF8(std::string_view s);

// Appends the UTF-8 encoding of r (kRuneError for a surrogate or a value
// above U+10FFFF).
void AppendRune(std::string& out, char32_t r);

// s without Unicode white space at either end, as text pasted from a
// document (no-break spaces and all) should trim; bytes that are not UTF-8
// are not space.
std::string_view TrimUnicodeSpace(std::string_view s);

}  // namespace corvane::strfmt

#endif  // CORVANE_STRFMT_UTF8_H_
