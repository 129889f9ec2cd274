// ClipboardPrompter: how a terminal pane asks the user's consent for a
// clipboard request. The application's prompter is a window-modal message
// box over the pane's window, opened without a nested event loop: the
// answer comes on a later turn, and the terminal keeps running meanwhile.
// Tests put a recording prompter in its place.
//
//   prompter.Ask(view, ClipboardPrompt::For(kind, text, label), [](bool consent) { ... });
//
// Main thread only.
#ifndef CORVANE_VITREL_CLIPBOARD_PROMPTER_H_
#define CORVANE_VITREL_CLIPBOARD_PROMPTER_H_

#include <QWidget>
#include <functional>

#include "app/Vitrel/Sources/clipboard_prompt.h"

namespace corvane::vitrel {

class ClipboardPrompter {
 public:
  using Answer = std::function<void(bool consent)>;

  virtual ~ClipboardPrompter() = default;

  // Shows prompt for pane and calls answer once with the user's choice.
  // When pane is destroyed first, answer is never called.
  virtual void Ask(QWidget* pane, const ClipboardPrompt& prompt, Answer answer) = 0;

  // The message box prompter, one for the process.
  static ClipboardPrompter& Default();
};

class MessageBoxPrompter final : public ClipboardPrompter {
 public:
  // The consent button first when the prompt says so; Escape refuses.
  void Ask(QWidget* pane, const ClipboardPrompt& prompt, Answer answer) override;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CLIPBOARD_PROMPTER_H_
