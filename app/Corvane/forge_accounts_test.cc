// The forge accounts through the whole program: the application's token
// hand-over and an accounts model over it, against the real orvik and
// orvikd in a home of their own, a Secret Service unlocked there, and the
// fake GitHub on 127.0.0.1 as an Enterprise host.
#include <QDirIterator>
#include <QTest>

#include "app/Corvane/Settings/accounts_model.h"
#include "app/Corvane/Settings/test_keyring.h"
#include "app/Corvane/app_delegate.h"
#include "app/Corvane/recording_systemctl.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Tests/log_capture.h"
#include "app/OrvikClient/Tests/test_home.h"
#include "core/internal/github/fake_github.h"

using corvane::app::AppDelegate;
using corvane::app_test::RecordingSystemctl;
using corvane::settings::AccountsModel;
using corvane::settings::ForgeKeychain;
using orvikclient_test::LogCapture;
using orvikclient_test::TestHome;
using settings_test::Await;
using settings_test::TestKeyring;
namespace errs = corvane::errs;
namespace github = corvane::github;
namespace orvikclient = corvane::orvikclient;
namespace state = corvane::state;
namespace v1 = corvane::v1;

namespace {

constexpr int kWaitMs = 60000;
constexpr char kGood[] = "ghp_wholeProgramGood";
constexpr char kRevoked[] = "ghp_wholeProgramRevoked";

github::FakeReply UserByToken(const github::FakeRequest& r) {
  if (r.target != "/api/v3/user") return {404, {}, "{}"};
  if (r.Header("authorization") == std::string("Bearer ") + kGood) {
    return {200, {{"X-OAuth-Scopes", "repo, read:org"}}, R"({"login":"octo","name":"Octo Cat"})"};
  }
  return {401, {}, R"({"message":"Bad credentials"})"};
}

// An orvik for the application whose `daemon start` first runs the daemon
// itself, in the background with this environment, since the detached
// daemon that orvik starts keeps only a base environment, without the
// fake's certificate.
QString OrvikWithCertificate(const TestHome& home) {
  QString path = home.Path() + "/orvik";
  QFile script(path);
  script.open(QIODevice::WriteOnly);
  script.write("#!/bin/sh\n"
               "if [ \"$1 $2\" = 'daemon start' ]; then\n"
               "  '" ORVIK_BIN "' daemon --session-bin '" ORVIK_SESSION_BIN "' --idle-timeout 0 </dev/null >/dev/null 2>&1 &\n"
               "  until '" ORVIK_BIN "' daemon status >/dev/null 2>&1; do sleep 0.05; done\n"
               "fi\n"
               "exec '" ORVIK_BIN "' \"$@\"\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

int Authorised(const github::FakeGitHub& fake) {
  int n = 0;
  for (const github::FakeRequest& r : fake.Requests()) n += r.Header("authorization") == std::string("Bearer ") + kGood;
  return n;
}

}  // namespace

class ForgeAccountsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void AddRefuseAndHandOverAfterRestart() {
    LogCapture log;
    TestHome home("corvane-forge");
    TestKeyring keyring;
    RecordingSystemctl systemctl;
    QTemporaryDir fake_dir;
    github::FakeGitHub fake(fake_dir.path().toStdString(), UserByToken);
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(fake.ca_file()));
    const std::string host = "127.0.0.1:" + std::to_string(fake.port());

    AppDelegate app({.orvik_path = OrvikWithCertificate(home).toStdString(), .arguments = {}});
    app.Start();
    QVERIFY(QTest::qWaitFor([&] { return app.state() != nullptr && app.state()->connected(); }, kWaitMs));

    auto connection = orvikclient::DaemonConnection::Open(home.Socket(), orvikclient::AppVersion());
    state::DaemonCommands commands([connection]() -> errs::Result<std::shared_ptr<orvikclient::DaemonConnection>> {
      return connection;
    });
    ForgeKeychain store(ForgeKeychain::DefaultService());
    orvikclient::QtPauseClock clock;
    AccountsModel model(*app.state(), commands, store, *app.token_sync(), clock);
    const QString service = QString::fromStdString(ForgeKeychain::DefaultService());

    // Refused: nothing left behind, in the store or the daemon.
    bool refused = !Await(model.AddAccount(host, kRevoked));
    QVERIFY2(refused, model.notice().value_or("").c_str());
    QCOMPARE(model.error(), std::optional<std::string>("GitHub refused this token."));
    QCOMPARE(TestKeyring::Lookup(service, QString::fromStdString(host), "").code, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!app.state()->forge_hosts().contains(host), kWaitMs);
    QVERIFY(model.Accounts().empty());

    // Accepted: signed in, the token only in the Secret Service.
    QCOMPARE(Await(model.AddAccount(host, std::string(kGood) + "\n")), true);
    QCOMPARE(model.notice(), std::nullopt);
    auto signed_in = [&] {
      auto it = app.state()->forge_hosts().find(host);
      return it != app.state()->forge_hosts().end() && it->second.state() == v1::FORGE_HOST_STATE_OK;
    };
    QVERIFY(signed_in());
    QCOMPARE(app.state()->forge_hosts().at(host).login(), std::string("octo"));
    QCOMPARE(TestKeyring::Lookup(service, QString::fromStdString(host), "").out, QByteArray(kGood));
    QVERIFY(Authorised(fake) > 0);

    // A new daemon knows the host but not the token until the hand-over
    // on its snapshot.
    fake.ClearRequests();
    home.KillDaemon();
    QTRY_VERIFY_WITH_TIMEOUT(!app.state()->connected(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(app.state()->connected(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(Authorised(fake) > 0, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(signed_in(), kWaitMs);

    // Removed: the item goes, the daemon forgets the host.
    Await(model.RemoveAccount(host));
    QCOMPARE(model.error(), std::nullopt);
    QCOMPARE(TestKeyring::Lookup(service, QString::fromStdString(host), "").code, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!app.state()->forge_hosts().contains(host), kWaitMs);

    // No token in a file of the home but the Secret Service's own
    // (encrypted) keyring, nor in a log line.
    home.KillDaemon();
    QDirIterator files(home.Path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      QFile file(files.next());
      if (!file.open(QIODevice::ReadOnly)) continue;
      QByteArray content = file.readAll();
      for (const char* token : {kGood, kRevoked}) QVERIFY2(!content.contains(token), qPrintable(file.fileName()));
    }
    for (const QString& line : log.lines()) {
      for (const char* token : {kGood, kRevoked}) QVERIFY2(!line.contains(token), qPrintable(line));
    }
  }
};

QTEST_MAIN(ForgeAccountsTest)
#include "forge_accounts_test.moc"
