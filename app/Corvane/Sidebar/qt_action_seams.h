// The sidebar actions' seams as the main window fills them: window-modal
// alerts (QMessageBox and QInputDialog shown with open(), never exec()), a
// non-blocking folder chooser, the clipboard and the system beep.
//
//   SidebarActions actions(controller, state, commands, QtActionSeams(window));
//
// Every dialog is a child of window that deletes itself when closed; its
// future resolves then on the main thread. Main thread only.
#ifndef CORVANE_SIDEBAR_QT_ACTION_SEAMS_H_
#define CORVANE_SIDEBAR_QT_ACTION_SEAMS_H_

#include <QWidget>

#include "app/Corvane/Sidebar/sidebar_actions.h"

namespace corvane::sidebar {

// window must outlive the seams' use; alerts resolve with -1 when it goes
// first.
ActionSeams QtActionSeams(QWidget* window);

}  // namespace corvane::sidebar

#endif  // CORVANE_SIDEBAR_QT_ACTION_SEAMS_H_
