// AccountsPane: the "Accounts" settings tab. The forge accounts as a list
// (200 high; "No accounts added" with "Add Account…" over it while empty),
// under it "+" (a menu: "Log In with Token…", "Log In to GitHub
// Enterprise…") and "−" (removes the selected account after a
// confirmation), the footnote, and the model's notice and error (the error
// only while no add sheet is up: the sheet shows it itself). The New chord
// opens the token sheet. Add and remove controls are off while the model
// is busy; opening a sheet clears the model's error and notice.
//
// All logic is the model's; the pane keeps only the selection, the sheet
// and the confirmation. Main thread only; the model outlives the pane.
#ifndef CORVANE_SETTINGS_ACCOUNTS_PANE_H_
#define CORVANE_SETTINGS_ACCOUNTS_PANE_H_

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/Corvane/Settings/account_row.h"
#include "app/Corvane/Settings/accounts_model.h"
#include "app/Corvane/Settings/add_account_sheet.h"

namespace corvane::settings {

class AccountsPane : public QWidget {
  Q_OBJECT

 public:
  // avatars: the avatar loader's Image; open_url opens an address in the
  // browser (QDesktopServices in the application).
  AccountsPane(AccountsModel& model, AccountRow::Avatars avatars, std::function<void(const QUrl&)> open_url,
               QWidget* parent = nullptr);

  // Shows the add sheet of mode; nothing while the model is busy.
  void Open(AddAccountSheet::Mode mode);

  std::optional<std::string> selection() const;
  QListWidget* list() const { return list_; }
  QWidget* empty_note() const { return empty_; }
  QToolButton* add_button() const { return add_; }
  QToolButton* remove_button() const { return remove_; }
  QLabel* notice_label() const { return notice_; }
  QLabel* error_label() const { return error_; }
  AddAccountSheet* sheet() const { return sheet_; }
  QMessageBox* confirmation() const { return confirmation_; }

 protected:
  // Keeps the empty note over the whole list as the list is laid out.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Rebuild();
  void Refresh();
  void ConfirmRemove();

  AccountsModel& model_;
  AccountRow::Avatars avatars_;
  std::function<void(const QUrl&)> open_url_;
  QListWidget* list_;
  QWidget* empty_;
  QToolButton* add_;
  QToolButton* remove_;
  QLabel* notice_;
  QLabel* error_;
  QPointer<AddAccountSheet> sheet_;
  QPointer<QMessageBox> confirmation_;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_ACCOUNTS_PANE_H_
