// PlaceholderWindow: the main window until the real one exists: the
// program's name and whether the daemon is connected, with the main menu.
// Closing it hides it; the program goes on running.
#ifndef CORVANE_APP_PLACEHOLDER_WINDOW_H_
#define CORVANE_APP_PLACEHOLDER_WINDOW_H_

#include <QLabel>
#include <QMainWindow>

#include "app/Corvane/State/daemon_state.h"

namespace corvane::app {

class PlaceholderWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit PlaceholderWindow(const state::DaemonState* state, QWidget* parent = nullptr);

  // Shows the window in front, restored when it was minimised.
  void ShowInFront();
  // The line under the name: "Connected to orvikd" or "Not connected".
  QString StatusText() const { return status_->text(); }

 private:
  void Refresh();

  const state::DaemonState* state_;
  QLabel* status_;
};

}  // namespace corvane::app

#endif  // CORVANE_APP_PLACEHOLDER_WINDOW_H_
