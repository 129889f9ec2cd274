// Preedit: an input method's composition, held for the view to draw at the
// cursor and never sent to the program. Only the text the input method
// commits reaches the program (TerminalInput::CommitText).
//
//   Preedit p;
//   p.Set("にほ");  p.Set("日本");  // composing, updated
//   p.Clear();                     // committed or cancelled
#ifndef CORVANE_VITREL_CORE_PREEDIT_H_
#define CORVANE_VITREL_CORE_PREEDIT_H_

#include <string>
#include <utility>

namespace corvane::vitrel {

class Preedit {
 public:
  // Sets or updates the composition; "" ends it. Returns whether the
  // text shown changed.
  bool Set(std::string text) {
    if (text == text_) return false;
    text_ = std::move(text);
    return true;
  }
  bool Clear() { return Set({}); }

  // UTF-8; "" while nothing is composed.
  const std::string& Text() const { return text_; }
  bool Active() const { return !text_.empty(); }

 private:
  std::string text_;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_PREEDIT_H_
