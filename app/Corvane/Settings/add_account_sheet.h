// AddAccountSheet: the sheet that adds a GitHub account from a personal
// access token, on the public host (mode kToken: the host shown as fixed
// text) or on an Enterprise server (kEnterprise: an empty server field).
//
// The token field is a password field bound to the model's token input;
// "Generate…" opens the host's token page in the browser while the server
// text is a host the model accepts. "Add Account" (the Confirm chord, not
// Return) hands the untrimmed server text and the token to the model and
// closes the sheet once the account is added; a refusal stays with the
// model's error under the form. Cancel (Escape) is off while the model is
// busy. However the sheet goes, the model's token input is emptied, so a
// typed token never outlives it. Main thread only.
#ifndef CORVANE_SETTINGS_ADD_ACCOUNT_SHEET_H_
#define CORVANE_SETTINGS_ADD_ACCOUNT_SHEET_H_

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "app/Corvane/Settings/accounts_model.h"

namespace corvane::settings {

class AddAccountSheet : public QDialog {
  Q_OBJECT

 public:
  enum class Mode { kToken, kEnterprise };

  // open_url opens an address in the browser.
  AddAccountSheet(AccountsModel& model, Mode mode, std::function<void(const QUrl&)> open_url,
                  QWidget* parent = nullptr);
  ~AddAccountSheet() override;

  QString server() const;
  QLineEdit* server_field() const { return server_field_; }
  QLineEdit* token_field() const { return token_field_; }
  QPushButton* generate_button() const { return generate_; }
  QPushButton* add_button() const { return add_; }
  QPushButton* cancel_button() const { return cancel_; }
  QLabel* error_label() const { return error_; }
  QWidget* checking() const { return checking_; }

  void reject() override;

 protected:
  void done(int result) override;

 private:
  void Refresh();
  void Submit();

  AccountsModel& model_;
  Mode mode_;
  std::function<void(const QUrl&)> open_url_;
  QLineEdit* server_field_ = nullptr;  // kEnterprise only
  QLineEdit* token_field_;
  QPushButton* generate_;
  QPushButton* add_;
  QPushButton* cancel_;
  QLabel* error_;
  QWidget* checking_;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_ADD_ACCOUNT_SHEET_H_
