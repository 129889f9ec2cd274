/*
 * Builds the alert, opens it and returns while it is still up; the user's choice arrives later
 * through buttonClicked, which compares the clicked button with the Reveal Log one.
 */
#include "app/Corvane/State/plain_alert.h"
#include "app/Corvane/Connection/restart_failure_alert.h"

#include <QPushButton>

#include "app/Corvane/Connection/reveal_in_file_manager.h"
#include "app/Corvane/Window/alert_fit.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::connection {

QMessageBox* ShowRestartFailure(const RestartFailure& failure, QWidget* main_window, QWidget* settings_window,
                                std::function<void(const std::string& path)> reveal) {
  QWidget* host = main_window;
  if (settings_window != nullptr && settings_window->isActiveWindow()) host = settings_window;
  auto* alert = new QMessageBox(host);
  // Closing the alert deletes it, so the returned pointer dangles from then on unless the caller
  // guards it.
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setIcon(QMessageBox::Warning);
  alert->setText(QString::fromStdString(failure.title));
  alert->setInformativeText(QString::fromStdString(vitrel::VisibleText::EscapeLines(failure.info)));
  corvane::state::ShowTextsPlain(alert);
  alert->addButton(QMessageBox::Ok);
  QPushButton* reveal_button = alert->addButton(kRevealLog, QMessageBox::ActionRole);
  // open() would make it window-modal whatever it was set to.
  alert->setWindowModality(host != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  // The click comes after this function has returned, when failure may be gone, so the handler
  // keeps its own copy of the path. The default for reveal must be set before it is moved into
  // that handler.
  std::string target = failure.log_target;
  if (!reveal) reveal = [](const std::string& path) { RevealInFileManager(path); };
  QObject::connect(alert, &QMessageBox::buttonClicked, alert,
                   [reveal_button, target, reveal = std::move(reveal)](QAbstractButton* clicked) {
                     if (clicked == reveal_button) reveal(target);
                   });
  window::FitAlert(alert);
  alert->show();
  return alert;
}

}  // namespace corvane::connection
