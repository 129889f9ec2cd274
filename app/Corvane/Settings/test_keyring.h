// For the tests: a real Secret Service (gnome-keyring-daemon) on the
// test's own session bus, its login collection made and unlocked with a
// test password in the current HOME; and secret-tool to read and write its
// items from outside, as another program would.
#ifndef CORVANE_SETTINGS_TEST_KEYRING_H_
#define CORVANE_SETTINGS_TEST_KEYRING_H_

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFuture>
#include <QProcess>
#include <QTest>
#include <memory>

namespace settings_test {

class TestKeyring {
 public:
  // Call with HOME already set.
  TestKeyring() {
    daemon_ = std::make_unique<QProcess>();
    daemon_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon_->start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    if (!daemon_->waitForStarted()) qFatal("gnome-keyring-daemon does not start");
    daemon_->write("test-password");
    daemon_->closeWriteChannel();
    bool up = QTest::qWaitFor(
        [] { return QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.secrets"); },
        30000);
    if (!up) qFatal("the Secret Service never came up");
  }
  ~TestKeyring() {
    daemon_->kill();
    daemon_->waitForFinished(10000);
  }
  TestKeyring(const TestKeyring&) = delete;
  TestKeyring& operator=(const TestKeyring&) = delete;

  // Locks the login collection; nothing here unlocks it again.
  static bool Lock() {
    return Tool("gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                          "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                          "['/org/freedesktop/secrets/collection/login']"})
               .code == 0;
  }

  struct Ran {
    int code = -1;
    QByteArray out;
  };
  static Ran Tool(const QString& program, const QStringList& args, const QByteArray& in = {}) {
    QProcess p;
    p.start(program, args);
    p.write(in);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput()};
  }
  // secret-tool lookup: the secret of the item with these attributes, or
  // nothing (exit 1) when there is none.
  static Ran Lookup(const QString& service, const QString& host, const QString& owner) {
    return Tool("secret-tool", {"lookup", "service", service, "host", host, "owner", owner});
  }
  static bool Store(const QString& service, const QString& host, const QString& owner, const QByteArray& secret) {
    return Tool("secret-tool", {"store", "--label=elsewhere", "service", service, "host", host, "owner", owner}, secret)
               .code == 0;
  }

 private:
  std::unique_ptr<QProcess> daemon_;
};

template <typename T>
T Await(QFuture<T> future) {
  if (!QTest::qWaitFor([&] { return future.isFinished(); }, 60000)) qFatal("a call never finished");
  return future.result();
}

inline void Await(QFuture<void> future) {
  if (!QTest::qWaitFor([&] { return future.isFinished(); }, 60000)) qFatal("a call never finished");
}

}  // namespace settings_test

#endif  // CORVANE_SETTINGS_TEST_KEYRING_H_
