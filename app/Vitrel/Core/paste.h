// Pasted text on its way to a program: whether it must be confirmed first,
// and the bytes it becomes.
//
//   if (!PasteIsSafe(text)) AskFirst();
//   Send(PasteBytes(text, bracketed));
#ifndef CORVANE_VITREL_CORE_PASTE_H_
#define CORVANE_VITREL_CORE_PASTE_H_

#include <string>
#include <string_view>

namespace corvane::vitrel {

// The end-of-paste marker of bracketed paste.
inline constexpr std::string_view kPasteEnd = "\x1b[201~";

// False for text holding a line break (LF or CR), which a shell would run
// at once, or the end-of-paste marker, which would end a bracketed paste
// early and let the rest run as typed.
bool PasteIsSafe(std::string_view text);

// Bracketed (the program set mode 2004): the text between ESC[200~ and
// ESC[201~, with every end marker inside taken out. Otherwise line breaks
// (LF, CR LF) become CR, as typed Enter keys.
std::string PasteBytes(std::string_view text, bool bracketed);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_PASTE_H_
