// A prompter for tests: records each prompt with its pane and keeps the
// answer for the test to give, or never to give.
#ifndef CORVANE_VITREL_RECORDING_PROMPTER_H_
#define CORVANE_VITREL_RECORDING_PROMPTER_H_

#include <utility>
#include <vector>

#include "app/Vitrel/Sources/clipboard_prompter.h"

namespace corvane::vitrel {

class RecordingPrompter final : public ClipboardPrompter {
 public:
  struct Asked {
    QWidget* pane;
    ClipboardPrompt prompt;
    Answer answer;
  };

  void Ask(QWidget* pane, const ClipboardPrompt& prompt, Answer answer) override {
    asked.push_back({pane, prompt, std::move(answer)});
  }

  // Answers the oldest prompt not answered yet. The answer is kept, and
  // with it whatever the bridge held for it.
  void AnswerNext(bool consent) {
    Asked& a = asked.at(answered++);
    if (a.answer) a.answer(consent);
  }
  size_t Open() const { return asked.size() - answered; }

  std::vector<Asked> asked;
  size_t answered = 0;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_RECORDING_PROMPTER_H_
