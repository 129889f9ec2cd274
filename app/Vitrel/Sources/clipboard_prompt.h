// ClipboardPrompt: the texts of one consent prompt for a clipboard
// request, built from the request's kind, the clipboard text it concerns
// and the pane's label.
//
//   ClipboardPrompt p = ClipboardPrompt::For(ClipboardRequest::kPaste, "ls\n", "");
//   // p.title == "Paste 2 lines?", p.allow_button == "Paste", p.allow_is_default
//
// The texts stay small whatever the text: a preview shows at most the
// text's first 500 characters, and the counts are taken without copying
// it. Characters here are Unicode scalars. The pane label loses its
// control, format and line or paragraph separator characters and outer
// spaces; an empty one reads "this pane", a long one is cut at 60
// characters and ends with "…".
#ifndef CORVANE_VITREL_CLIPBOARD_PROMPT_H_
#define CORVANE_VITREL_CLIPBOARD_PROMPT_H_

#include <QString>
#include <string_view>

#include "app/Vitrel/Core/clipboard.h"

namespace corvane::vitrel {

struct ClipboardPrompt {
  QString title;   // the prompt's message
  QString detail;  // its informative text
  QString allow_button;
  QString deny_button;
  bool allow_is_default = false;  // whether the consent button comes first

  // text is UTF-8; label names the pane.
  static ClipboardPrompt For(ClipboardRequest kind, std::string_view text, std::string_view label);

  // The label as the titles show it.
  static QString CleanLabel(std::string_view label);

  bool operator==(const ClipboardPrompt&) const = default;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CLIPBOARD_PROMPT_H_
