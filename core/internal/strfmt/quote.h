// Quoting of text for messages, in the same form as Go's strconv.Quote (and
// so fmt's %q), so that quoted names read the same in every message.
//
//   Quote("a\tb")      == "\"a\\tb\""
//   Quote("caf\xc3\xa9") keeps the é; Quote("\xff") gives "\"\\xff\"".
#ifndef CORVANE_STRFMT_QUOTE_H_
#define CORVANE_STRFMT_QUOTE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::strfmt {

// Whether r prints: a letter, mark, number, punctuation or symbol, or the
// ASCII space. Other spaces (U+00A0, U+3000), format characters (U+200B,
// U+00AD), controls, private-use and unassigned code points do not.
bool IsPrint(char32_t r);

// s in double quotes. Quotes and backslashes are escaped; runes that do not
// print become \a \b \f \n \r \t \v, \xHH (other ASCII controls and DEL),
// \uHHHH or \UHHHHHHHH; each byte of invalid UTF-8 becomes \xHH.
std::string Quote(std::string_view s);

// The most bytes of a value that QuoteBounded shows.
inline constexpr size_t kMaxQuotedBytes = 64;

// Quote(s) when s has at most kMaxQuotedBytes bytes; otherwise its first
// kMaxQuotedBytes bytes, cut back to a whole character, quoted and followed
// by "... (N bytes)". For error texts that quote outside input, so that a
// huge value never makes a huge message:
//   QuoteBounded(std::string(100, 'a')) gives 64 a's in quotes, then "... (100 bytes)"
std::string QuoteBounded(std::string_view s);

}  // namespace corvane::strfmt

#endif  // CORVANE_STRFMT_QUOTE_H_
