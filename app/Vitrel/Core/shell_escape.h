// Quoting of outside text, such as a copied or dropped path, so that a shell
// at its prompt reads it back as one word with exactly the same characters.
//
//   ShellEscape("/tmp/a b")  == "/tmp/a\\ b"
//   ShellEscape("a\nb")      == "$'a\\nb'"
//
// Text without control characters gets a backslash before each character a
// shell treats specially; text with any is written in ANSI-C quoting, the
// only form in which a shell reads control characters back unchanged.
#ifndef CORVANE_VITREL_CORE_SHELL_ESCAPE_H_
#define CORVANE_VITREL_CORE_SHELL_ESCAPE_H_

#include <string>
#include <string_view>

namespace corvane::vitrel {

// text is UTF-8; a byte that is not part of valid UTF-8 is copied as it is.
// Never fails; the empty text gives the empty text.
std::string ShellEscape(std::string_view text);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_SHELL_ESCAPE_H_
