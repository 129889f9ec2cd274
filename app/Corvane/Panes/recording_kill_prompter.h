// A kill prompter for tests: records each prompt with its window and keeps
// the answer for the test to give, or never to give.
#ifndef CORVANE_PANES_RECORDING_KILL_PROMPTER_H_
#define CORVANE_PANES_RECORDING_KILL_PROMPTER_H_

#include <string>
#include <utility>
#include <vector>

#include "app/Corvane/Panes/kill_prompter.h"

namespace corvane::panes {

class RecordingKillPrompter final : public KillPrompter {
 public:
  struct Asked {
    QWidget* window;
    std::string text;
    Answer answer;
  };

  void Ask(QWidget* window, const std::string& text, Answer answer) override {
    asked.push_back({window, text, std::move(answer)});
  }

  // Answers the oldest prompt not answered yet.
  void AnswerNext(bool kill) {
    Asked& a = asked.at(answered++);
    if (a.answer) a.answer(kill);
  }
  size_t Open() const { return asked.size() - answered; }

  std::vector<Asked> asked;
  size_t answered = 0;
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_RECORDING_KILL_PROMPTER_H_
