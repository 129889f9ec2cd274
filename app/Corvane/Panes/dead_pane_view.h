// DeadPaneView: what a session surface shows for a session that has
// ended: one line saying why, over a row of buttons to resume or start
// the session again, open a new shell or close the tab; or, while the
// session is expected back or the user's restore runs, "Resuming…".
//
//   DeadPaneView* view = new DeadPaneView(model, surface);
//   view->actions().resume = [surface] { if (surface->on_resume) surface->on_resume(); };
//
// The view follows its model (dead_pane_model.h) and never calls the
// daemon: each button runs one of its actions, which do nothing until the
// owner sets them. The prominent button is the one Return (or the keypad's
// Enter) presses: resume when offered, else "New Shell"; nothing while
// waiting. A click on the pane takes the keyboard; the buttons never do,
// so Return always means the prominent one. Main thread only; the model
// must outlive the view.
#ifndef CORVANE_PANES_DEAD_PANE_VIEW_H_
#define CORVANE_PANES_DEAD_PANE_VIEW_H_

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "app/Corvane/State/dead_pane_model.h"

namespace corvane::panes {

struct DeadPaneActions {
  std::function<void()> resume;
  std::function<void()> new_shell;
  std::function<void()> close_tab;
};

class DeadPaneView : public QWidget {
  Q_OBJECT

 public:
  explicit DeadPaneView(corvane::state::DeadPaneModel* model, QWidget* parent = nullptr);

  corvane::state::DeadPaneModel* model() const { return model_; }
  DeadPaneActions& actions() { return actions_; }
  // What Return does.
  void ActivatePrimary();

  // The parts, as the user sees them; the resume button is hidden when the
  // content offers none.
  QWidget* waiting() const { return waiting_; }
  QWidget* ended() const { return ended_; }
  QLabel* reason_label() const { return reason_; }
  QPushButton* resume_button() const { return resume_; }
  QPushButton* new_shell_button() const { return new_shell_; }
  QPushButton* close_tab_button() const { return close_tab_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void Redraw();
  static void Run(const std::function<void()>& action);

  corvane::state::DeadPaneModel* model_;
  DeadPaneActions actions_;
  QWidget* waiting_;
  QWidget* ended_;
  QLabel* reason_;
  QPushButton* resume_;
  QPushButton* new_shell_;
  QPushButton* close_tab_;
};

}  // namespace corvane::panes

#endif  // CORVANE_PANES_DEAD_PANE_VIEW_H_
