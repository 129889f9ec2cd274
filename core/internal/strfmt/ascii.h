// Small operations on ASCII text, the one home for them: white space
// trimmed, letters lower-cased, bytes percent-encoded. Bytes of 0x80 and up
// are never touched, whatever the locale.
//
//   strfmt::TrimSpace("  v1\n")        -> "v1"
//   strfmt::Lower("GitHub.COM")        -> "github.com"
//   strfmt::PercentEncode("a b/c")     -> "a%20b%2Fc"
//   strfmt::PercentEncodePath("/a b/c") -> "/a%20b/c"
#ifndef CORVANE_STRFMT_ASCII_H_
#define CORVANE_STRFMT_ASCII_H_

#include <string>
#include <string_view>

namespace corvane::strfmt {

// The white space of the C locale.
inline constexpr std::string_view kSpace = " \t\n\v\f\r";

// s without the bytes of chars at either end.
std::string_view Trim(std::string_view s, std::string_view chars);
// s without white space at either end.
inline std::string_view TrimSpace(std::string_view s) { return Trim(s, kSpace); }

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// s with A-Z as a-z.
std::string Lower(std::string_view s);

// s with every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) written
// %XX in capitals; with space_as_plus a space is "+", as a form value.
std::string PercentEncode(std::string_view s, bool space_as_plus = false);
// A path with each "/"-separated part percent-encoded and the slashes kept,
// as a URI's path.
std::string PercentEncodePath(std::string_view path);

}  // namespace corvane::strfmt

#endif  // CORVANE_STRFMT_ASCII_H_
