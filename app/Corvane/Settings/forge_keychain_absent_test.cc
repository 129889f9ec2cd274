// ForgeKeychain without a Secret Service: the session bus cannot be
// reached, and every call answers with an error at once, never a token
// or a wait.
#include <QTest>

#include "app/Corvane/Settings/forge_keychain.h"
#include "app/Corvane/Settings/keychain_error.h"
#include "app/Corvane/Settings/test_keyring.h"

using corvane::settings::ForgeKeychain;
using corvane::settings::KeychainError;
using settings_test::Await;
namespace errs = corvane::errs;

class ForgeKeychainAbsentTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus"); }

  void EveryCallFails() {
    ForgeKeychain store("io.mirelot.corvane.test.forge");
    errs::Result<std::optional<std::string>> token = Await(store.Token("ghe.example", ""));
    QVERIFY(!token.ok());
    QVERIFY(errs::Detail<KeychainError>(token.error()) != nullptr);
    QVERIFY(token.error().message().starts_with("keychain error "));
    QVERIFY(!Await(store.Owners("ghe.example")).ok());
    QVERIFY(Await(store.Save("ghe.example", "", "ghp_absent")));
    QVERIFY(Await(store.Delete("ghe.example", "")));
  }
};

QTEST_GUILESS_MAIN(ForgeKeychainAbsentTest)
#include "forge_keychain_absent_test.moc"
