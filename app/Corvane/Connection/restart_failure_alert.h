// ShowRestartFailure: a failed restart or kill of orvikd as an alert with
// "OK" and "Reveal Log". It is window-modal on the settings window when
// that window is the active one, else on the main window, and
// application-modal when there is no window to hold it. "Reveal Log" shows
// the failure's log target in the file manager; "OK" does nothing. The
// informative text is made visible line by line (VisibleText::EscapeLines).
//
//   model.SetOnFailure([this](const RestartFailure& f) { ShowRestartFailure(f, window(), settings_window()); });
//
// Returns at once with the alert open (it deletes itself when answered).
// reveal replaces RevealInFileManager (tests). Main thread only.
#ifndef CORVANE_CONNECTION_RESTART_FAILURE_ALERT_H_
#define CORVANE_CONNECTION_RESTART_FAILURE_ALERT_H_

#include <QMessageBox>
#include <QWidget>
#include <functional>
#include <string>

#include "app/Corvane/Connection/restart_failure.h"

namespace corvane::connection {

inline const QString kRevealLog = QStringLiteral("Reveal Log");

QMessageBox* ShowRestartFailure(const RestartFailure& failure, QWidget* main_window, QWidget* settings_window,
                                std::function<void(const std::string& path)> reveal = nullptr);

}  // namespace corvane::connection

#endif  // CORVANE_CONNECTION_RESTART_FAILURE_ALERT_H_
