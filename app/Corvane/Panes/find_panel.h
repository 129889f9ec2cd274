// FindPanel: the find bar of a session surface, a small panel that hangs
// from the surface's top edge near the right: the search field, the match
// counter ("3/12"), next and previous, and close.
//
//   FindPanel* panel = new FindPanel(surface);
//   panel->on_needle = [view](const std::string& s) { view->search()->SetSearchNeedle(s); };
//   panel->Show(state);   // for each state the terminal reports
//
// It drives the terminal's own search and holds nothing of it beyond what
// it shows: every edit of the field reports the whole text, Return steps
// to the next match and Shift+Return to the previous one, Escape closes.
// The upward chevron is the next match, the downward one the previous.
// Which surface shows it, and when, is the surface's business; the panel
// never reads whether the search is active. Main thread only.
#ifndef CORVANE_PANES_FIND_PANEL_H_
#define CORVANE_PANES_FIND_PANEL_H_

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <string>

#include "app/Vitrel/Core/search_state.h"

namespace corvane::panes {

class FindPanel : public QWidget {
  Q_OBJECT

 public:
  // The panel's height; its width is the surface's to set.
  static constexpr int kHeight = 34;

  explicit FindPanel(QWidget* parent = nullptr);

  // The field's text, counter and step buttons in line with the state. A
  // field that already holds the needle is left alone, so typing is not
  // disturbed.
  void Show(const corvane::vitrel::SearchState& state);
  // Key chords of the previous and next commands, for the step buttons'
  // tooltips.
  void SetStepChords(const QString& previous, const QString& next);
  // The field is being edited.
  bool HasFocus() const;

  QLineEdit* field() const { return field_; }
  QLabel* counter() const { return count_; }
  QToolButton* next_button() const { return up_; }
  QToolButton* previous_button() const { return down_; }
  QToolButton* close_button() const { return close_; }

  // The search text changed: the field's whole text.
  std::function<void(const std::string& needle)> on_needle;
  // Step to the next (true) or previous (false) match.
  std::function<void(bool forward)> on_step;
  std::function<void()> on_close;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Step(bool forward);
  void Close();

  QLineEdit* field_;
  QLabel* count_;
  QToolButton* up_;
  QToolButton* down_;
  QToolButton* close_;
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_FIND_PANEL_H_
