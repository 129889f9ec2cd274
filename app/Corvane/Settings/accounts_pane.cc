/*
 * Shows the forge accounts with their add and remove controls and keeps them in step with the
 * model. A change of the accounts goes to Rebuild, which makes the rows anew and ends in Refresh;
 * a change of busy, error, notice or selection goes straight to Refresh, which sets the controls
 * and labels from the present state. Actions run the other way: Open puts up a sheet that works on
 * the model, ConfirmRemove asks and then calls RemoveAccount. Both leave the rows alone, since new
 * ones come back through the model's signal.
 */
#include "app/Corvane/Settings/accounts_pane.h"

#include <QEvent>

#include <QHBoxLayout>
#include <QMenu>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/Corvane/Settings/settings_form.h"
#include "app/Corvane/Shortcuts/linux_keys.h"
#include "app/Corvane/Window/alert_fit.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::settings {

namespace v1 = corvane::v1;

// The signals are connected last, because Rebuild and Refresh touch nearly every widget made here.
// The closing Rebuild shows the accounts the model already has.
AccountsPane::AccountsPane(AccountsModel& model, AccountRow::Avatars avatars, std::function<void(const QUrl&)> open_url,
                           QWidget* parent)
    : QWidget(parent), model_(model), avatars_(std::move(avatars)), open_url_(std::move(open_url)) {
  setFixedWidth(kPaneWidth);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(24, 19, 24, 19);
  stack->setSpacing(8);
  // The pane takes the size its layout asks for, so it grows and shrinks as the notice and the
  // error appear and vanish.
  stack->setSizeConstraint(QLayout::SetFixedSize);

  list_ = new QListWidget(this);
  list_->setFixedHeight(200);
  // 48 is the two side margins of 24, so the list fills the pane's width exactly.
  list_->setFixedWidth(kPaneWidth - 48);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setAlternatingRowColors(false);
  stack->addWidget(list_);

  // A child of the viewport and in no layout, so that it can lie over the list. Nothing sizes it
  // by itself: Rebuild and eventFilter do.
  empty_ = new QWidget(list_->viewport());
  auto* empty = new QVBoxLayout(empty_);
  empty->setSpacing(6);
  empty->setAlignment(Qt::AlignCenter);
  auto* none = new QLabel("No accounts added", empty_);
  StyleFootnote(none);
  none->setAlignment(Qt::AlignCenter);
  empty->addWidget(none);
  auto* link = new QPushButton(QString::fromUtf8("Add Account\u2026"), empty_);
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  empty->addWidget(link);
  connect(link, &QPushButton::clicked, this, [this] { Open(AddAccountSheet::Mode::kToken); });
  list_->viewport()->installEventFilter(this);

  auto* toolbar = new QHBoxLayout;
  toolbar->setSpacing(4);
  add_ = new QToolButton(this);
  add_->setText("+");
  add_->setAutoRaise(true);
  add_->setFixedSize(24, 24);
  add_->setToolTip("Add an account");
  add_->setPopupMode(QToolButton::InstantPopup);
  add_->setStyleSheet("QToolButton::menu-indicator { image: none; }");
  // setMenu does not take ownership, so the button is made the menu's parent and deletes it.
  auto* menu = new QMenu(add_);
  menu->addAction(QString::fromUtf8("Log In with Token\u2026"), this, [this] { Open(AddAccountSheet::Mode::kToken); });
  menu->addAction(QString::fromUtf8("Log In to GitHub Enterprise\u2026"), this,
                  [this] { Open(AddAccountSheet::Mode::kEnterprise); });
  add_->setMenu(menu);
  toolbar->addWidget(add_);
  remove_ = new QToolButton(this);
  remove_->setText(QString::fromUtf8("\u2212"));
  remove_->setAutoRaise(true);
  remove_->setFixedSize(24, 24);
  remove_->setToolTip("Remove the selected account");
  connect(remove_, &QToolButton::clicked, this, &AccountsPane::ConfirmRemove);
  toolbar->addWidget(remove_);
  toolbar->addStretch();
  stack->addLayout(toolbar);

  auto* footnote = new QLabel("Pull request and CI marks need an account on the host a project's remote points to.", this);
  footnote->setWordWrap(true);
  StyleFootnote(footnote);
  stack->addWidget(footnote);
  notice_ = new QLabel(this);
  // Plain text, so that words which look like markup are shown as they are and not rendered.
  notice_->setTextFormat(Qt::PlainText);
  notice_->setWordWrap(true);
  StyleFootnote(notice_);
  stack->addWidget(notice_);
  // The forge's and the keychain's words.
  error_ = new QLabel(this);
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  StyleFootnoteError(error_);
  stack->addWidget(error_);

  auto* new_account = new QShortcut(shortcuts::KeySequence(shortcuts::ShortcutId::kNewWorkspace), this);
  // The chord works only while the focus is in the pane or in one of its children.
  new_account->setContext(Qt::WidgetWithChildrenShortcut);
  connect(new_account, &QShortcut::activated, this, [this] { Open(AddAccountSheet::Mode::kToken); });

  connect(&model_, &AccountsModel::AccountsChanged, this, &AccountsPane::Rebuild);
  for (auto signal : {&AccountsModel::BusyChanged, &AccountsModel::ErrorChanged, &AccountsModel::NoticeChanged}) {
    connect(&model_, signal, this, &AccountsPane::Refresh);
  }
  connect(list_, &QListWidget::itemSelectionChanged, this, &AccountsPane::Refresh);
  Rebuild();
}

// Reads the host kept with the item and not the row's labels, which show control characters in a
// visible form.
std::optional<std::string> AccountsPane::selection() const {
  QList<QListWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  return selected.front()->data(Qt::UserRole).toString().toStdString();
}

// Keeps the selected host selected while it is still listed.
void AccountsPane::Rebuild() {
  // Read before clear(), which deletes the items holding the selection. If the host is no longer
  // listed nothing gets selected, and Refresh turns the remove button off.
  std::optional<std::string> selected = selection();
  list_->clear();
  for (const v1::ForgeHost& account : model_.Accounts()) {
    auto* item = new QListWidgetItem(list_);
    item->setData(Qt::UserRole, QString::fromStdString(account.host()));
    auto* row = new AccountRow(account, avatars_, list_);
    // The list does not measure a widget set on an item, so the item is given the row's height
    // itself.
    item->setSizeHint(row->sizeHint());
    list_->setItemWidget(item, row);
    if (selected == account.host()) item->setSelected(true);
  }
  empty_->setVisible(list_->count() == 0);
  empty_->resize(list_->viewport()->size());
  Refresh();
}

bool AccountsPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport() && event->type() == QEvent::Resize) empty_->resize(list_->viewport()->size());
  return QWidget::eventFilter(watched, event);
}

void AccountsPane::Refresh() {
  const bool busy = model_.busy();
  add_->setEnabled(!busy);
  remove_->setEnabled(!busy && selection().has_value());
  notice_->setVisible(model_.notice().has_value());
  notice_->setText(QString::fromStdString(model_.notice().value_or("")));
  // Depends on sheet_, so Refresh has to run whenever a sheet comes or goes, not only when the
  // model changes.
  error_->setVisible(model_.error().has_value() && !sheet_);
  error_->setText(QString::fromStdString(model_.error().value_or("")));
}

void AccountsPane::Open(AddAccountSheet::Mode mode) {
  if (model_.busy() || sheet_) return;
  // Cleared before the sheet exists, so it does not open with the error of an earlier attempt.
  model_.SetError(std::nullopt);
  model_.SetNotice(std::nullopt);
  sheet_ = new AddAccountSheet(model_, mode, open_url_, this);
  sheet_->setAttribute(Qt::WA_DeleteOnClose);
  connect(sheet_, &QDialog::finished, this, [this] {
    if (sheet_) sheet_->deleteLater();
    // Set to null at once, since the deferred deletion leaves the pointer filled for a while.
    // Otherwise Refresh would still see a sheet and Open would refuse to show a new one.
    sheet_ = nullptr;
    Refresh();
  });
  Refresh();
  sheet_->open();
}

void AccountsPane::ConfirmRemove() {
  QString title = QString::fromStdString("Remove " + vitrel::VisibleText::Escape(selection().value_or("")) + "?");
  confirmation_ = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Cancel, this);
  confirmation_->setInformativeText("The token stored for it in the Secret Service is deleted.");
  QPushButton* remove = confirmation_->addButton("Remove Account", QMessageBox::DestructiveRole);
  confirmation_->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<AccountsPane> self(this);
  connect(remove, &QPushButton::clicked, this, [this, self] {
    // Asked again at the click: if the host has left the list meanwhile, nothing is selected and
    // nothing is removed.
    std::optional<std::string> host = selection();
    if (!host) return;
    model_.RemoveAccount(*host).then([self] {
      // After a failure the row stays selected, so the removal can be tried again. The QPointer
      // tells whether the pane still exists when the removal ends.
      if (self && !self->model_.error()) self->list_->clearSelection();
      if (self) self->Refresh();
    });
  });
  window::FitAlert(confirmation_);
  confirmation_->open();
}

}  // namespace corvane::settings
