// The last touch before an alert of the application is shown, so that
// every alert reads and answers alike on a Linux desktop:
//
//   auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Cancel, window);
//   box->addButton("Remove Account", QMessageBox::DestructiveRole);
//   FitAlert(box);
//   box->open();
//
// The alert is at least as wide as its title needs in a window manager's
// title bar beside its buttons (a narrow alert's title is elided there),
// and a destructive default button gives Return to the alert's cancel
// button: Return never destroys.
//
// Main thread only.
#ifndef CORVANE_WINDOW_ALERT_FIT_H_
#define CORVANE_WINDOW_ALERT_FIT_H_

class QMessageBox;

namespace corvane::window {

// The width the window title of box asks for, frame and buttons included.
int AlertTitleWidth(const QMessageBox* box);

void FitAlert(QMessageBox* box);

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_ALERT_FIT_H_
