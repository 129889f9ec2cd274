/*
 * Turns the sidebar's questions into window-modal Qt dialogs and gives each answer back as a
 * future. QtActionSeams hands out closures, which call Present, AskTitle or ChooseFolder. Those
 * three build and configure a dialog, then pass it to Resolve, which makes the promise, lets the
 * given function connect the dialog's signals and open it, and returns the future at once. The
 * handlers answer through Finish; closing deletes the dialog, and that deletion supplies the
 * fallback when no handler has answered.
 */
#include "app/Corvane/State/plain_alert.h"
#include "app/Corvane/Sidebar/qt_action_seams.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <memory>

#include "app/Corvane/Window/alert_fit.h"

namespace corvane::sidebar {

namespace {

// A promise shared by the dialog's handlers; the first result wins, and a
// dialog destroyed unanswered gives the fallback.
template <typename T>
QFuture<T> Resolve(QDialog* dialog, std::function<void(std::shared_ptr<QPromise<T>>)> wire, T fallback) {
  // QPromise can only be moved, while several handlers need the same one and std::function must be
  // copyable, hence the shared pointer.
  auto promise = std::make_shared<QPromise<T>>();
  promise->start();
  QFuture<T> future = promise->future();
  wire(promise);
  // This signal comes from the QObject destructor, when the dialog's own class is already torn
  // down, so the handler touches only the promise and the fallback. Answered dialogs are deleted
  // too, so it must check for a finished promise first.
  QObject::connect(dialog, &QObject::destroyed, [promise, fallback] {
    if (!promise->future().isFinished()) {
      promise->addResult(fallback);
      promise->finish();
    }
  });
  return future;
}

// finish() runs continuations attached without a context right here, inside the dialog's signal
// handler.
template <typename T>
void Finish(const std::shared_ptr<QPromise<T>>& promise, T value) {
  if (promise->future().isFinished()) return;
  promise->addResult(std::move(value));
  promise->finish();
}

QFuture<int> Present(QWidget* window, const Alert& alert) {
  auto* box = new QMessageBox(window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setText(QString::fromStdString(alert.title));
  box->setInformativeText(QString::fromStdString(alert.info));
  corvane::state::ShowTextsPlain(box);
  // The default format guesses, and would render a title that looks like markup as rich text.
  box->setTextFormat(Qt::PlainText);
  std::vector<QAbstractButton*> buttons;
  if (alert.buttons.empty()) {
    // The lone OK button takes index 0, so pressing it resolves with 0.
    buttons.push_back(box->addButton(QMessageBox::Ok));
  }
  for (size_t i = 0; i < alert.buttons.size(); ++i) {
    // The later test wins: a button labelled "Cancel" gets the reject role even at the destructive
    // index. For {"Delete", "Cancel"} with destructive 0 the roles are destructive, then reject.
    // An unset destructive equals no index.
    QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
    if (alert.destructive == i) role = QMessageBox::DestructiveRole;
    if (alert.buttons[i] == "Cancel") role = QMessageBox::RejectRole;
    QPushButton* b = box->addButton(QString::fromStdString(alert.buttons[i]), role);
    // The order of labels matters: Enter presses the first one, such as "Keep Uncommitted Changes"
    // ahead of "Delete Anyway".
    if (i == 0) box->setDefaultButton(b);
    buttons.push_back(b);
  }
  return Resolve<int>(
      box,
      [box, buttons](std::shared_ptr<QPromise<int>> promise) {
        // Platforms lay buttons out by role, so the index comes from the alert's order, not from
        // the position on screen.
        QObject::connect(box, &QMessageBox::buttonClicked, box, [buttons, promise](QAbstractButton* clicked) {
          for (size_t i = 0; i < buttons.size(); ++i) {
            if (buttons[i] == clicked) return Finish(promise, static_cast<int>(i));
          }
          Finish(promise, -1);
        });
        corvane::window::FitAlert(box);
        box->open();
      },
      -1);
}

// An accepted empty field gives an empty string, cancelling gives none; Rename relies on the
// difference.
QFuture<std::optional<std::string>> AskTitle(QWidget* window, const TitlePrompt& prompt) {
  auto* dialog = new QInputDialog(window);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(QString::fromStdString(prompt.title));
  dialog->setLabelText(QString::fromStdString(prompt.info));
  dialog->setTextValue(QString::fromStdString(prompt.text));
  dialog->setOkButtonText(QStringLiteral("Rename"));
  dialog->setCancelButtonText(QStringLiteral("Cancel"));
  const QString placeholder = QString::fromStdString(prompt.placeholder);
  return Resolve<std::optional<std::string>>(
      dialog,
      [dialog, placeholder](std::shared_ptr<QPromise<std::optional<std::string>>> promise) {
        QObject::connect(dialog, &QInputDialog::textValueSelected, dialog,
                         [promise](const QString& text) { Finish(promise, std::optional(text.toStdString())); });
        QObject::connect(dialog, &QDialog::rejected, dialog,
                         [promise] { Finish(promise, std::optional<std::string>()); });
        dialog->open();
        // QInputDialog creates its line edit only when it is shown, so the lookup has to follow
        // open().
        if (auto* edit = dialog->findChild<QLineEdit*>()) edit->setPlaceholderText(placeholder);
      },
      std::nullopt);
}

QFuture<std::optional<std::string>> ChooseFolder(QWidget* window) {
  auto* dialog = new QFileDialog(window, QStringLiteral("Add Project"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Add Project"));
  return Resolve<std::optional<std::string>>(
      dialog,
      [dialog](std::shared_ptr<QPromise<std::optional<std::string>>> promise) {
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [promise](const QString& path) {
          Finish(promise, std::optional(path.toStdString()));
        });
        QObject::connect(dialog, &QDialog::rejected, dialog,
                         [promise] { Finish(promise, std::optional<std::string>()); });
        dialog->open();
      },
      std::nullopt);
}

}  // namespace

// The closures may be called after the window has gone. The QPointer is null by then, and they
// answer at once as a dismissed dialog would: -1 or none.
ActionSeams QtActionSeams(QWidget* window) {
  QPointer<QWidget> guard(window);
  ActionSeams seams;
  seams.present = [guard](const Alert& alert) {
    if (guard.isNull()) return QtFuture::makeReadyFuture(-1);
    return Present(guard, alert);
  };
  seams.ask_title = [guard](const TitlePrompt& prompt) {
    if (guard.isNull()) return QtFuture::makeReadyFuture(std::optional<std::string>());
    return AskTitle(guard, prompt);
  };
  seams.choose_folder = [guard] {
    if (guard.isNull()) return QtFuture::makeReadyFuture(std::optional<std::string>());
    return ChooseFolder(guard);
  };
  // Window-modal dialogs count as well, so the alerts opened here also make this true.
  seams.busy = [] { return QApplication::activeModalWidget() != nullptr; };
  seams.copy = [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); };
  seams.beep = [] { QApplication::beep(); };
  return seams;
}

}  // namespace corvane::sidebar
