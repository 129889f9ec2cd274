#include "app/Corvane/Sheets/sheet_host.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/Corvane/Sheets/sheet_parts.h"

namespace corvane::sheets {

namespace {

// A dialog whose Escape and close button go through the close action, so
// that a sheet ends in one way only.
class SheetDialog : public QDialog {
 public:
  SheetDialog(QWidget* window, SheetHost::Close close) : QDialog(window), close_(std::move(close)) {}

  void reject() override { close_(); }

 protected:
  void closeEvent(QCloseEvent* event) override {
    // done() hides the dialog without a close event; one arriving here
    // is the window manager's, or the application's as it quits, asked of
    // the sheet. Accepted once the sheet has ended, so a quit goes on.
    close_();
    event->setAccepted(!isVisible());
  }

 private:
  SheetHost::Close close_;
};

}  // namespace

bool SheetHost::Present(std::function<void()> when_closed, const Builder& build) {
  if (sheet_) return false;
  QWidget* window = window_;
  if (window == nullptr) return false;
  // Filled once the dialog exists: a close action ends this dialog only.
  auto mine = std::make_shared<QPointer<QDialog>>();
  QPointer<SheetHost> host(this);
  Close close = [mine, host] {
    QDialog* dialog = *mine;
    SheetHost* h = host;
    if (dialog == nullptr || h == nullptr || h->sheet_ != dialog) return;
    // Free before the dialog ends: when_closed may present at once.
    h->sheet_ = nullptr;
    if (h->window_) dialog->done(QDialog::Rejected);
  };
  auto* dialog = new SheetDialog(window, close);
  *mine = dialog;
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  QWidget* content = build(close);
  layout->addWidget(content);
  // Titled by what it is, never taken for the main window: the content's
  // own title, else its header's.
  QString title = content->windowTitle();
  if (title.isEmpty()) {
    if (auto* header = content->findChild<SheetHeader*>()) title = header->title()->text();
  }
  dialog->setWindowTitle(title);
  // Return is the sheet's default action: its default button was set
  // before the content had a dialog, which would pick the first button
  // in the focus chain instead; and no other button takes Return by
  // having the focus.
  for (QPushButton* button : content->findChildren<QPushButton*>()) {
    if (button->isDefault()) {
      button->setDefault(false);
      button->setDefault(true);
    } else {
      button->setAutoDefault(false);
    }
  }
  sheet_ = dialog;
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, when_closed = std::move(when_closed)] {
    dialog->deleteLater();
    if (when_closed) when_closed();
  });
  dialog->open();
  return true;
}

}  // namespace corvane::sheets
