// AccountRow: one account in the Accounts pane's list: the avatar (the
// login's initials until the image comes), the title (the first non-empty
// of name, login and host) with the login beside it when name and login
// both exist and differ, the subtitle (the host and how it signs in), and
// the status line. Every text from the daemon is made visible first.
//
// Texts are computed when the row is built; the pane builds the rows again
// on every change of the accounts. Main thread only.
#ifndef CORVANE_SETTINGS_ACCOUNT_ROW_H_
#define CORVANE_SETTINGS_ACCOUNT_ROW_H_

#include <QFuture>
#include <QImage>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/Corvane/Settings/accounts_model.h"
#include "corvane/v1/forge.pb.h"

namespace corvane::settings {

class AccountRow : public QWidget {
  Q_OBJECT

 public:
  // The image at an avatar address for an account host; null for none.
  using Avatars = std::function<QFuture<QImage>(const QString& url, const QString& host)>;

  AccountRow(const corvane::v1::ForgeHost& account, const Avatars& avatars, QWidget* parent = nullptr);

  static QString Title(const corvane::v1::ForgeHost& account);
  static QString Subtitle(const corvane::v1::ForgeHost& account);
  // Nothing for a signed-in token account whose tokens do not expire soon.
  static std::optional<QString> StatusLine(const corvane::v1::ForgeHost& account,
                                           AccountsModel::Clock::time_point now);

  // The avatar circle: showing an image, or else initials.
  QLabel* avatar() const { return avatar_; }
  bool HasImage() const { return has_image_; }

 private:
  QLabel* avatar_;
  bool has_image_ = false;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_ACCOUNT_ROW_H_
