// AvatarLoader: which URLs it fetches and how it asks, as tables; the
// downloads against the fake GitHub's HTTPS on 127.0.0.1, its test CA
// trusted through the loader's TLS configuration.
#include "app/Corvane/Settings/avatar_loader.h"

#include <QSslCertificate>
#include <atomic>
#include <future>
#include <QTemporaryDir>
#include <QTest>

#include "app/OrvikClient/Sources/fake_pause_clock.h"
#include "core/internal/github/fake_github.h"

using corvane::orvikclient::FakePauseClock;
using corvane::settings::AvatarLoader;
namespace github = corvane::github;

namespace {

// A grey PGM of exactly size bytes, its header padded with a comment.
std::string Pgm(size_t size) {
  const std::string dims = "\n16 16\n255\n";
  std::string header = "P5\n#";
  size_t pixels = 16 * 16;
  // The padding fills what the fixed parts leave: for size 1000, 1000 - 256 pixels - 4 - 11 gives
  // 729 characters. A size below 271 would wrap around in size_t. The newline that starts dims
  // ends the comment.
  header += std::string(size - pixels - header.size() - dims.size(), 'x') + dims;
  return header + std::string(pixels, '\x80');
}

QImage Await(QFuture<QImage> future) {
  // qWaitFor keeps the event loop running, which the network reply and the queued abort both need;
  // blocking on the future would stall them. After 30 seconds the test process is ended.
  if (!QTest::qWaitFor([&] { return future.isFinished(); }, 30000)) qFatal("an avatar never came");
  return future.result();
}

}  // namespace

class AvatarLoaderTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void AllowedUrls() {
    // Scheme and host are compared in lower case and ports are ignored, so 8443 matches an account
    // on 9000. The whole host name has to match: "ghe.example.evil" is refused for "ghe.example".
    // The address without a host is refused even though the account is empty too.
    struct Case {
      QString url, account;
      bool allowed;
    } cases[] = {
        {"https://avatars.githubusercontent.com/u/1?v=4", "github.com", true},
        {"HTTPS://Avatars.GitHubUserContent.com/u/1", "github.com", true},
        {"http://avatars.githubusercontent.com/u/1", "github.com", false},
        {"https://evil.example/u/1", "github.com", false},
        {"https://ghe.example/avatars/u/1", "ghe.example", true},
        {"https://ghe.example:8443/avatars/u/1", "GHE.example:9000", true},
        {"https://ghe.example.evil/avatars/u/1", "ghe.example", false},
        {"https:///u/1", "", false},
        {"not a url", "ghe.example", false},
    };
    for (const Case& c : cases) QCOMPARE(AvatarLoader::Allowed(c.url, c.account).has_value(), c.allowed);

    // Both "s" items go, the first and the one in the middle, while x and y keep their order ahead
    // of the new item.
    QCOMPARE(AvatarLoader::Sized(QUrl("https://h/a?s=1&x=2&s=3&y=4")).query(), QString("x=2&y=4&s=56"));
    QCOMPARE(AvatarLoader::Sized(QUrl("https://h/a")).query(), QString("s=56"));
  }

  // Over HTTPS: one request with "s=56", a cached second answer, the size
  // cap to the byte, a redirect not followed, failures not cached.
  void Downloads() {
    QTemporaryDir dir;
    github::FakeGitHub fake(dir.path().toStdString(), [](const github::FakeRequest& r) -> github::FakeReply {
      // Matched by prefix, since the target carries the query that Sized adds.
      if (r.target.starts_with("/exact")) return {200, {}, Pgm(AvatarLoader::kMaxBytes)};
      if (r.target.starts_with("/over")) return {200, {}, Pgm(AvatarLoader::kMaxBytes + 1)};
      // The redirect leads to a valid image, so a null result shows that it was not followed.
      if (r.target.starts_with("/moved")) return {302, {{"Location", "/exact"}}, ""};
      if (r.target.starts_with("/garbage")) return {200, {}, "not an image"};
      return {404, {}, ""};
    });
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(fake.ca_file())));
    FakePauseClock clock;
    AvatarLoader loader(clock, tls);
    const QString base = QString::fromStdString(fake.url());
    const QString host = "127.0.0.1:" + QString::number(fake.port());

    QImage image = Await(loader.Image(base + "/exact?s=460&v=4", host));
    QCOMPARE(image.size(), QSize(16, 16));
    QCOMPARE(fake.Requests().size(), size_t{1});
    QCOMPARE(fake.Requests()[0].target, std::string("/exact?v=4&s=56"));
    QVERIFY(!fake.Requests()[0].HasHeader("cookie"));
    QCOMPARE(Await(loader.Image(base + "/exact?s=460&v=4", host)).size(), QSize(16, 16));
    // Still one request: the second image came from the cache.
    QCOMPARE(fake.Requests().size(), size_t{1});

    // One byte over the cap, a redirect, a 200 whose body does not decode, and a 404. Each path is
    // asked for twice, so a cached failure would show as a single request.
    for (const char* path : {"/over", "/moved", "/garbage", "/missing"}) {
      fake.ClearRequests();
      QVERIFY2(Await(loader.Image(base + path, host)).isNull(), path);
      QVERIFY2(Await(loader.Image(base + path, host)).isNull(), path);
      QCOMPARE(fake.Requests().size(), size_t{2});  // nothing cached, the redirect not followed
    }
    // Failed and successful downloads alike have let go of their time limit.
    QVERIFY(clock.PendingLengths().empty());

    // Not allowed: no request at all.
    fake.ClearRequests();
    // The first address has the right host but the wrong scheme, the second the right scheme but a
    // host that is not the account's.
    QVERIFY(Await(loader.Image("http://127.0.0.1:" + QString::number(fake.port()) + "/exact", host)).isNull());
    QVERIFY(Await(loader.Image(base + "/exact", "ghe.example")).isNull());
    QVERIFY(fake.Requests().empty());
  }

  // The whole transfer's limit ends a download whose answer never comes.
  void TransferLimit() {
    QTemporaryDir dir;
    // The promise, the future and the flag are declared before the fake, so they outlive the
    // handler that refers to them.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> asked = false;
    github::FakeGitHub fake(dir.path().toStdString(), [&](const github::FakeRequest&) -> github::FakeReply {
      asked = true;
      released.wait();
      // The body is a valid image, so a null result cannot come from decoding.
      return {200, {}, Pgm(1000)};
    });
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(fake.ca_file())));
    FakePauseClock clock;
    AvatarLoader loader(clock, tls);
    QFuture<QImage> image = loader.Image(QString::fromStdString(fake.url()) + "/a", "127.0.0.1");
    // Image starts the pause before it returns, so it is pending before the event loop has run.
    QCOMPARE(clock.PendingLengths(), (std::vector<std::chrono::milliseconds>{AvatarLoader::kTransferLimit}));
    QTRY_VERIFY(asked.load());
    // Fired only once the request has reached the server, so the abort hits a download that is
    // waiting for its answer. The abort is queued and runs inside Await.
    QVERIFY(clock.Fire());
    QImage got = Await(image);
    // The server is let go only after the result is in, so its answer cannot be what ended the
    // wait.
    release.set_value();
    QVERIFY(got.isNull());
  }
};

QTEST_GUILESS_MAIN(AvatarLoaderTest)
#include "avatar_loader_test.moc"
