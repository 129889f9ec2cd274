// UsageWindowController: owns the usage window ("Usage", 900 by 640, never
// smaller than its view's least size), its UsageModel and the view, which
// scrolls as one page when its content is taller than the window. The report is
// loaded each time the window becomes active, and again every 60 seconds
// while the window can be seen: shown, not minimised and exposed. Closing
// the window hides it; showing it again reuses the window, the model and
// its last report. Made once by the main window and kept for the rest of
// the application's life.
//
//   UsageWindowController usage(&state, &commands, &clock);
//   usage.Show();
//
// Main thread only; state, commands and clock must outlive it.
#ifndef CORVANE_USAGE_USAGE_WINDOW_CONTROLLER_H_
#define CORVANE_USAGE_USAGE_WINDOW_CONTROLLER_H_

#include <QObject>
#include <QScrollArea>
#include <QWidget>
#include <memory>

#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/usage_commands.h"
#include "app/Corvane/Usage/usage_model.h"
#include "app/Corvane/Usage/usage_view.h"
#include "app/OrvikClient/Sources/pause_clock.h"

namespace corvane::usage {

class UsageWindowController : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds kRefresh{60};

  UsageWindowController(state::DaemonState* state, state::UsageCommands* commands,
                        orvikclient::PauseClock* clock, QObject* parent = nullptr);
  ~UsageWindowController() override;

  // Shows the window in front and makes it active.
  void Show();
  // Starts a load and returns at once; the model keeps only the latest
  // answer.
  void Reload();

  UsageModel* model() { return &model_; }
  QWidget* window() const { return window_.get(); }
  UsageView* view() const { return view_; }
  // The page's one scroll area, around the view.
  QScrollArea* scroll() const { return scroll_; }
  // Whether the periodic reload is running.
  bool refreshing() const { return refresh_ != nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Runs the periodic reload exactly while the window can be seen.
  void UpdateRefresh();
  void StartRefresh();

  UsageModel model_;
  state::UsageCommands* commands_;
  orvikclient::PauseClock* clock_;
  std::unique_ptr<QWidget> window_;
  QScrollArea* scroll_;
  UsageView* view_;
  bool watching_handle_ = false;
  std::unique_ptr<orvikclient::Pause> refresh_;
  // Numbers the periodic pauses, to tell a stale firing.
  int64_t refreshes_ = 0;
};

}  // namespace corvane::usage

#endif  // CORVANE_USAGE_USAGE_WINDOW_CONTROLLER_H_
