/*
 * Fetches small images over HTTPS and hands each back through a QFuture. Image first puts the
 * address through Allowed, then looks in the memory cache, and only then sends the Sized form of
 * the address. The reply's signals collect the body under a size cap and a time limit. An abort by
 * either limit ends in the same finished handler as an ordinary reply, so decoding, caching and
 * answering a download happen in one place.
 */
#include "app/Corvane/Settings/avatar_loader.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QPromise>
#include <QUrlQuery>
#include <memory>

namespace corvane::settings {

namespace {

// Keeps no cookie and sends none.
class NoCookies : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

}  // namespace

AvatarLoader::AvatarLoader(orvikclient::PauseClock& clock, QSslConfiguration tls, QObject* parent)
    : QObject(parent), clock_(clock), tls_(std::move(tls)) {
  network_.setCookieJar(new NoCookies(&network_));
  // A redirect comes back as the finished reply, so a 302 fails the status check in Image and its
  // target, which Allowed has not seen, is not contacted.
  network_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

AvatarLoader::~AvatarLoader() = default;

AvatarLoader& AvatarLoader::Shared() {
  static orvikclient::QtPauseClock clock;
  // The loader is never deleted, so its network manager is not torn down during static
  // destruction, when the application object may already be gone.
  static AvatarLoader* loader = new AvatarLoader(clock);
  return *loader;
}

std::optional<QUrl> AvatarLoader::Allowed(const QString& text, const QString& account_host) {
  QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().toLower() != "https") return std::nullopt;
  QString host = url.host(QUrl::FullyDecoded).toLower();
  if (host.isEmpty()) return std::nullopt;
  // Parsing the account host as an address splits off its port: "GHE.example:9000" gives
  // "ghe.example". If it does not parse, own stays empty and only the public avatar host can
  // match.
  QUrl account("https://" + account_host, QUrl::StrictMode);
  QString own = account.isValid() ? account.host(QUrl::FullyDecoded).toLower() : QString();
  if (host == kAvatarHost || (!own.isEmpty() && host == own)) return url;
  return std::nullopt;
}

QUrl AvatarLoader::Sized(const QUrl& url) {
  QUrlQuery query(url);
  query.removeAllQueryItems("s");
  query.addQueryItem("s", "56");
  QUrl sized = url;
  sized.setQuery(query);
  return sized.isValid() ? sized : url;
}

QFuture<QImage> AvatarLoader::Image(const QString& text, const QString& account_host) {
  auto promise = std::make_shared<QPromise<QImage>>();
  promise->start();
  QFuture<QImage> future = promise->future();
  // QPromise cannot be copied, so it is shared with the finished handler. On the early returns
  // below, the future is already finished when the caller gets it.
  auto answer = [promise](QImage image) {
    promise->addResult(std::move(image));
    promise->finish();
  };
  std::optional<QUrl> url = Allowed(text, account_host);
  if (!url) {
    answer({});
    return future;
  }
  if (auto it = cache_.constFind(*url); it != cache_.constEnd()) {
    answer(*it);
    return future;
  }

  QNetworkRequest request(Sized(*url));
  request.setSslConfiguration(tls_);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  QNetworkReply* reply = network_.get(request);
  auto body = std::make_shared<QByteArray>();
  // The whole transfer, however slowly the bytes come. Aborted from the
  // event loop: the abort finishes the reply, which ends this pause, and a
  // timer is best not ended from its own firing.
  auto limit = std::shared_ptr<orvikclient::Pause>(clock_.Start(kTransferLimit, [reply = QPointer(reply)] {
    if (reply) QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
  }));
  // A declared length over the cap stops the transfer early. Without the header this is false, and
  // the count of received bytes is what enforces the cap.
  auto too_long = [reply] {
    QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() && length.toLongLong() > kMaxBytes;
  };
  connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, too_long] {
    if (too_long()) reply->abort();
  });
  connect(reply, &QNetworkReply::readyRead, reply, [reply, body] {
    *body += reply->readAll();
    if (body->size() > kMaxBytes) reply->abort();
  });
  QPointer<AvatarLoader> self(this);
  // The handler's copy of limit keeps the pause alive after Image returns; resetting it ends the
  // pause once the transfer is over.
  connect(reply, &QNetworkReply::finished, reply, [self, reply, body, limit, answer, url = *url, too_long]() mutable {
    limit.reset();
    reply->deleteLater();
    if (reply->error() == QNetworkReply::NoError && !too_long()) *body += reply->readAll();
    // The size is tested once more because the read just above can push the body over the cap:
    // 1048576 bytes pass, 1048577 do not.
    bool ok = reply->error() == QNetworkReply::NoError &&
              reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 && !too_long() &&
              body->size() <= kMaxBytes;
    QImage image = ok ? QImage::fromData(*body) : QImage();
    if (!image.isNull() && self) self->cache_.insert(url, image);
    answer(std::move(image));
  });
  return future;
}

}  // namespace corvane::settings
