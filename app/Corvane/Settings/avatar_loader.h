// AvatarLoader: the avatar images of forge accounts, for the Accounts
// pane, which shows initials until one arrives.
//
// Narrow on purpose: HTTPS only, only from the public avatar host or the
// account's own host (its port aside), one "s=56" for a small rendition,
// redirects refused, at most 1 MiB (checked on the declared length and
// again while reading), the whole transfer within 10 seconds, no disk cache
// and no cookies. Decoded images stay in memory for the life of the loader
// under the URL as asked (before "s=56"); failures are neither logged nor
// cached, so the next call tries again. Two overlapping calls for one URL
// both download.
//
//   loader.Image(account.avatar_url(), account.host()).then([](QImage image) { ... });  // null: none
//
// Main thread only.
#ifndef CORVANE_SETTINGS_AVATAR_LOADER_H_
#define CORVANE_SETTINGS_AVATAR_LOADER_H_

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>
#include <chrono>
#include <optional>

#include "app/OrvikClient/Sources/pause_clock.h"

namespace corvane::settings {

class AvatarLoader : public QObject {
  Q_OBJECT

 public:
  static constexpr char kAvatarHost[] = "avatars.githubusercontent.com";
  static constexpr qint64 kMaxBytes = 1048576;
  static constexpr std::chrono::seconds kTransferLimit{10};

  // tls: whom the downloads trust; the system's by default.
  explicit AvatarLoader(orvikclient::PauseClock& clock,
                        QSslConfiguration tls = QSslConfiguration::defaultConfiguration(), QObject* parent = nullptr);
  ~AvatarLoader() override;

  // The application's one loader, made on first use.
  static AvatarLoader& Shared();

  // The avatar at url for an account on account_host; a null image when the
  // URL is not allowed or the download fails.
  QFuture<QImage> Image(const QString& url, const QString& account_host);

  // The URL when it may be fetched for an account on account_host.
  static std::optional<QUrl> Allowed(const QString& url, const QString& account_host);
  // url with every "s" query item replaced by one "s=56" at the end.
  static QUrl Sized(const QUrl& url);

 private:
  orvikclient::PauseClock& clock_;
  QSslConfiguration tls_;
  QNetworkAccessManager network_;
  QHash<QUrl, QImage> cache_;
};

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_AVATAR_LOADER_H_
