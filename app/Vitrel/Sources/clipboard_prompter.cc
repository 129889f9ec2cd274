/*
 * Asks for consent in a message box that deletes itself, and passes the choice to a callback. Ask
 * returns once the box is open; the finished handler runs later and compares the clicked button
 * with the consent button. A flag shared by two handlers keeps the callback from running after the
 * pane is destroyed.
 */
#include "app/Vitrel/Sources/clipboard_prompter.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <memory>
#include <utility>

#include "app/Vitrel/Sources/terminal_log.h"

namespace corvane::vitrel {

ClipboardPrompter& ClipboardPrompter::Default() {
  static MessageBoxPrompter prompter;
  return prompter;
}

void MessageBoxPrompter::Ask(QWidget* pane, const ClipboardPrompt& prompt, Answer answer) {
  // The question only: its detail is the clipboard's text.
  qCDebug(TerminalLog, "clipboard prompt: %s", qPrintable(prompt.title));
  auto* box = new QMessageBox(pane != nullptr ? pane->window() : nullptr);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::NoIcon);
  box->setText(prompt.title);
  box->setInformativeText(prompt.detail);
  // The label and the clipboard's text are outside input: never markup.
  box->setTextFormat(Qt::PlainText);
  if (auto* info = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    info->setTextFormat(Qt::PlainText);
  }
  QPushButton* allow = nullptr;
  QPushButton* deny = nullptr;
  // Buttons are added in a different order in each branch, and the default follows the prompt, so
  // Return consents only when the prompt allows it.
  if (prompt.allow_is_default) {
    allow = box->addButton(prompt.allow_button, QMessageBox::AcceptRole);
    deny = box->addButton(prompt.deny_button, QMessageBox::RejectRole);
    box->setDefaultButton(allow);
  } else {
    deny = box->addButton(prompt.deny_button, QMessageBox::RejectRole);
    allow = box->addButton(prompt.allow_button, QMessageBox::AcceptRole);
    box->setDefaultButton(deny);
  }
  box->setEscapeButton(deny);
  // A widget tells of its end before a QPointer to it is cleared.
  auto gone = std::make_shared<bool>(false);
  if (pane != nullptr) {
    QObject::connect(pane, &QObject::destroyed, box, [box, gone] {
      *gone = true;
      box->close();
    });
  }
  // The flag is set before close() runs, so the finished signal that closing brings on finds it
  // true and drops the answer. An empty callback is dropped too.
  QObject::connect(box, &QMessageBox::finished, box, [box, allow, gone, answer = std::move(answer)] {
    if (*gone || !answer) return;
    // Any ending other than a click on the consent button counts as a refusal.
    answer(box->clickedButton() == allow);
  });
  box->open();
}

}  // namespace corvane::vitrel
