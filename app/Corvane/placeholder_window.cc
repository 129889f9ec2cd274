/*
 * Shows the program's name above a status line that Refresh rewrites whenever the daemon state
 * reports a change of connection.
 */
#include "app/Corvane/placeholder_window.h"

#include <QVBoxLayout>

namespace corvane::app {

PlaceholderWindow::PlaceholderWindow(const state::DaemonState* state, QWidget* parent)
    : QMainWindow(parent), state_(state), status_(new QLabel) {
  setWindowTitle("Corvane");
  auto* centre = new QWidget;
  auto* layout = new QVBoxLayout(centre);
  auto* name = new QLabel("Corvane");
  QFont big = name->font();
  big.setPointSizeF(big.pointSizeF() * 2);
  name->setFont(big);
  for (QLabel* label : {name, status_}) {
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
  }
  setCentralWidget(centre);
  resize(960, 640);
  connect(state_, &state::DaemonState::ConnectedChanged, this, &PlaceholderWindow::Refresh);
  // The signal tells only of changes, so the first text is set here.
  Refresh();
}

void PlaceholderWindow::ShowInFront() {
  // show() alone would leave a minimised window minimised, so that case is restored explicitly.
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
}

void PlaceholderWindow::Refresh() { status_->setText(state_->connected() ? "Connected to orvikd" : "Not connected"); }

}  // namespace corvane::app
