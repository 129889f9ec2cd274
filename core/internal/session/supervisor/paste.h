// Putting outside text into a terminal: the cleaning of pasted text and
// first prompts, the bracketed-paste markers, and the quoting of file
// paths typed at a shell prompt.
//
//   std::string word = ShellEscape("/tmp/my file (1).png");  // /tmp/my\ file\ \(1\).png
#ifndef CORVANE_SESSION_SUPERVISOR_PASTE_H_
#define CORVANE_SESSION_SUPERVISOR_PASTE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::session::supervisor {

inline constexpr std::string_view kPasteStart = "\x1b[200~";
inline constexpr std::string_view kPasteEnd = "\x1b[201~";
// The host's input limit less the two markers.
inline constexpr size_t kMaxPaste = 65524;

// text without control characters (U+0000..U+001F, U+007F..U+009F) but
// tab and line feed, each byte that is not valid UTF-8 replaced by U+FFFD.
// Carriage returns go, so CR LF becomes LF.
std::string SanitizePrompt(std::string_view text);

// One shell word that reads back as exactly path: backslashes before the
// shell's special characters, or $'...' (ANSI-C quoting) when path holds a
// control character or is not valid UTF-8.
std::string ShellEscape(std::string_view path);

// kPasteStart, text, kPasteEnd in one buffer.
std::string Bracketed(std::string_view text);

// Overwrites s's bytes with zeros and empties it: for prompts and pastes,
// which may hold secrets.
void Wipe(std::string& s);

}  // namespace corvane::session::supervisor

#endif  // CORVANE_SESSION_SUPERVISOR_PASTE_H_
