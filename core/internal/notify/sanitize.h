// Cleaning of notification texts.
//
// Titles and bodies come from agents and from whatever program runs in a
// terminal, and are shown in places that interpret neither escape
// sequences nor line breaks. Cleaning keeps only what reads as one plain
// line:
//
//   Sanitize("\x1b]0;x\x07title", "a\t\n\nb")  ->  {"title", "a b"}
//
// Escape sequences and control strings (ESC, CSI, OSC, DCS, SOS, PM, APC in
// their 7- and 8-bit forms) are removed whole, other controls and invisible
// characters are dropped, each run of white space becomes one space, and
// leading and trailing white space goes. Invalid UTF-8 bytes are dropped.
#ifndef CORVANE_NOTIFY_SANITIZE_H_
#define CORVANE_NOTIFY_SANITIZE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::notify {

// The most characters (code points) kept of a title and of a body.
inline constexpr size_t kTitleLimit = 200;
inline constexpr size_t kBodyLimit = 1000;

struct Cleaned {
  std::string title;
  std::string body;
};

// Both texts cleaned, the title to at most kTitleLimit characters and the
// body to at most kBodyLimit.
Cleaned Sanitize(std::string_view title, std::string_view body);

// text cleaned in one pass. A result longer than limit characters is cut
// after the limit-th character, and spaces the cut leaves at its end are
// removed.
std::string Clean(std::string_view text, size_t limit);

}  // namespace corvane::notify

#endif  // CORVANE_NOTIFY_SANITIZE_H_
