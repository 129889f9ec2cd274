// KillPrompter: how the page asks before it kills a session that is still
// at work. The application's prompter is a window-modal message box with
// "Kill" and "Cancel", opened without a nested event loop: the answer comes
// on a later turn. Tests put a recording prompter in its place.
//
//   prompter.Ask(window, "Kill vim in api?", [](bool kill) { ... });
//
// Main thread only.
#ifndef CORVANE_PANES_KILL_PROMPTER_H_
#define CORVANE_PANES_KILL_PROMPTER_H_

#include <QWidget>
#include <functional>
#include <string>

namespace corvane::panes {

class KillPrompter {
 public:
  using Answer = std::function<void(bool kill)>;

  virtual ~KillPrompter() = default;

  // Shows text over window and calls answer once: true for "Kill". When
  // window is destroyed first, answer is never called.
  virtual void Ask(QWidget* window, const std::string& text, Answer answer) = 0;

  // The message box prompter, one for the process.
  static KillPrompter& Default();
};

class MessageBoxKillPrompter final : public KillPrompter {
 public:
  // "Kill" first and default, "Cancel" on Escape; the text is plain.
  void Ask(QWidget* window, const std::string& text, Answer answer) override;
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_KILL_PROMPTER_H_
