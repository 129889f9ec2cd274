// The bytes a paste sends to the program. With bracketed paste on (mode
// 2004) the text goes between ESC[200~ and ESC[201~ as it is, except that
// every end marker inside it is taken out, so pasted text can never end
// the paste early and type the rest as keys. Without it, line ends become
// carriage returns, which is what Return sends.
//
//   EncodePaste("ls\n", true)   == "\x1b[200~ls\n\x1b[201~"
//   EncodePaste("a\r\nb", false) == "a\rb"
#ifndef CORVANE_VITREL_CORE_PASTE_H_
#define CORVANE_VITREL_CORE_PASTE_H_

#include <string>
#include <string_view>

namespace corvane::vitrel {

inline constexpr std::string_view kPasteStart = "\x1b[200~";
inline constexpr std::string_view kPasteEnd = "\x1b[201~";

// Never fails; "" gives the two markers alone when bracketed, "" otherwise.
std::string EncodePaste(std::string_view text, bool bracketed);

// False for text holding a line break (LF or CR), which a shell would run
// at once, or the end-of-paste marker, which would end a bracketed paste
// early and let the rest run as typed: such a paste is confirmed first.
bool PasteIsSafe(std::string_view text);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_PASTE_H_
