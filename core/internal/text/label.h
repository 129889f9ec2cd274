// Whether a text may be shown as a one-line label, and which characters are
// invisible or break lines.
//
// Names, titles and branch names come from users, agents and repositories;
// a label that holds a line break, a control or an invisible character (a
// bidirectional override, a zero-width space, a tag character) could forge
// or hide what the reader sees, so such texts are refused, not cleaned.
#ifndef CORVANE_TEXT_LABEL_H_
#define CORVANE_TEXT_LABEL_H_

#include <string_view>

namespace corvane::text {

// Whether c is invisible: a format character (general category Cf, from
// ICU's tables) or a tag character U+E0000..U+E007F. The zero-width joiner
// and non-joiner are not hidden: emoji sequences and several scripts need
// them.
bool Hidden(char32_t c);

// Whether c is a control (general category Cc: U+0000..U+001F and
// U+007F..U+009F) or the line or paragraph separator U+2028, U+2029.
bool Control(char32_t c);

// Whether text, read as UTF-8, holds no Control and no Hidden character.
// Each invalid byte reads as U+FFFD, which passes. Tab and line feed are
// controls, so a label is always one line. The empty text passes.
bool Label(std::string_view text);

}  // namespace corvane::text

#endif  // CORVANE_TEXT_LABEL_H_
