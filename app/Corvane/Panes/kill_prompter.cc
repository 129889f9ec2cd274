#include "app/Corvane/Panes/kill_prompter.h"

#include <QMessageBox>
#include <QPushButton>
#include <memory>
#include <utility>

#include "app/Corvane/Window/alert_fit.h"

namespace corvane::panes {

KillPrompter& KillPrompter::Default() {
  static MessageBoxKillPrompter prompter;
  return prompter;
}

void MessageBoxKillPrompter::Ask(QWidget* window, const std::string& text, Answer answer) {
  auto* box = new QMessageBox(window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::NoIcon);
  // The program's and the workspace's names are outside input: never markup.
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromStdString(text));
  QPushButton* kill = box->addButton(QStringLiteral("Kill"), QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box->setDefaultButton(kill);
  box->setEscapeButton(cancel);
  // A widget tells of its end before a QPointer to it is cleared.
  auto gone = std::make_shared<bool>(false);
  if (window != nullptr) {
    QObject::connect(window, &QObject::destroyed, box, [box, gone] {
      *gone = true;
      box->close();
    });
  }
  QObject::connect(box, &QMessageBox::finished, box, [box, kill, gone, answer = std::move(answer)] {
    if (*gone || !answer) return;
    answer(box->clickedButton() == kill);
  });
  window::FitAlert(box);
  box->open();
}

}  // namespace corvane::panes
