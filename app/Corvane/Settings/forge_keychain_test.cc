// ForgeKeychain against a real Secret Service in a home of its own, its
// items read back and planted with secret-tool.
#include "app/Corvane/Settings/forge_keychain.h"

#include <QTest>

#include "app/Corvane/Settings/keychain_error.h"
#include "app/Corvane/Settings/test_keyring.h"
#include "app/OrvikClient/Tests/test_home.h"

using corvane::settings::ForgeKeychain;
using corvane::settings::KeychainError;
using orvikclient_test::TestHome;
using settings_test::Await;
using settings_test::TestKeyring;
namespace errs = corvane::errs;

namespace {

constexpr char kService[] = "io.mirelot.corvane.test.forge";

std::optional<std::string> TokenOf(ForgeKeychain& store, const std::string& host, const std::string& owner) {
  errs::Result<std::optional<std::string>> token = Await(store.Token(host, owner));
  if (!token.ok()) qFatal("token read failed: %s", token.error().message().c_str());
  return *token;
}

std::vector<std::string> OwnersOf(ForgeKeychain& store, const std::string& host) {
  errs::Result<std::vector<std::string>> owners = Await(store.Owners(host));
  if (!owners.ok()) qFatal("owners failed: %s", owners.error().message().c_str());
  return *owners;
}

}  // namespace

class ForgeKeychainTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void DefaultServiceIsTheBundleId() {
    QVERIFY(ForgeKeychain::DefaultService() == "io.mirelot.corvane.forge" ||
            ForgeKeychain::DefaultService() == "io.mirelot.corvane.dev.forge");
  }

  // Hosts that share a prefix, one with a port, the empty owner: each host
  // sees only its own owners, sorted, and secret-tool reads what was saved.
  void HostsAndOwners() {
    ForgeKeychain store(kService);
    struct Item {
      std::string host, owner, token;
    } items[] = {
        {"ghe.example", "octo", "t-octo"},       {"ghe.example", "", "t-app"},
        {"ghe.example", "acme", "t-acme"},       {"ghe.example.org", "octo", "t-org"},
        {"ghe.example:8443", "zed", "t-port"},   {"github.com", "", "t-public"},
    };
    for (const Item& i : items) QVERIFY(Await(store.Save(i.host, i.owner, i.token)).ok());

    struct Owners {
      std::string host;
      std::vector<std::string> owners;
    } cases[] = {
        {"ghe.example", {"", "acme", "octo"}}, {"ghe.example.org", {"octo"}}, {"ghe.example:8443", {"zed"}},
        {"github.com", {""}},                   {"ghe", {}},                    {"other.example", {}},
    };
    for (const Owners& c : cases) QCOMPARE(OwnersOf(store, c.host), c.owners);

    for (const Item& i : items) {
      QCOMPARE(TokenOf(store, i.host, i.owner), std::optional<std::string>(i.token));
      TestKeyring::Ran looked =
          TestKeyring::Lookup(kService, QString::fromStdString(i.host), QString::fromStdString(i.owner));
      QCOMPARE(looked.code, 0);
      QCOMPARE(looked.out.toStdString(), i.token);
    }
    QCOMPARE(TokenOf(store, "ghe.example", "nobody"), std::nullopt);
    QCOMPARE(TokenOf(store, "ghe.exampl", "octo"), std::nullopt);

    // Replacing keeps one item with the new token and the label.
    QVERIFY(Await(store.Save("ghe.example", "octo", "t-octo-2")).ok());
    QCOMPARE(TokenOf(store, "ghe.example", "octo"), std::optional<std::string>("t-octo-2"));
    QCOMPARE(OwnersOf(store, "ghe.example"), (std::vector<std::string>{"", "acme", "octo"}));
    TestKeyring::Ran listed =
        TestKeyring::Tool("secret-tool", {"search", "--all", "service", kService, "host", "ghe.example", "owner", "octo"});
    QCOMPARE(listed.out.count("label = Corvane forge token (ghe.example)\n"), 1);

    // An item saved elsewhere keeps its label: only the secret changes.
    QVERIFY(TestKeyring::Store(kService, "relabel.example", "octo", "t-1"));
    QVERIFY(Await(store.Save("relabel.example", "octo", "t-2")).ok());
    QCOMPARE(TokenOf(store, "relabel.example", "octo"), std::optional<std::string>("t-2"));
    TestKeyring::Ran relabelled = TestKeyring::Tool(
        "secret-tool", {"search", "--all", "service", kService, "host", "relabel.example", "owner", "octo"});
    QCOMPARE(relabelled.out.count("label = elsewhere\n"), 1);
    QCOMPARE(relabelled.out.count("label = "), 1);

    // Deleting: once, again (no item: still fine), and every owner of a host.
    QVERIFY(Await(store.Delete("ghe.example", "acme")).ok());
    QVERIFY(Await(store.Delete("ghe.example", "acme")).ok());
    QCOMPARE(TokenOf(store, "ghe.example", "acme"), std::nullopt);
    for (const std::string& owner : OwnersOf(store, "ghe.example")) QVERIFY(Await(store.Delete("ghe.example", owner)).ok());
    QCOMPARE(OwnersOf(store, "ghe.example"), std::vector<std::string>{});
    QCOMPARE(OwnersOf(store, "ghe.example.org"), std::vector<std::string>{"octo"});
  }

  // Items of another service are never seen; bytes that are not UTF-8 read
  // back with replacement characters.
  void ForeignItems() {
    ForgeKeychain store(kService);
    QVERIFY(TestKeyring::Store("someone.else", "shared.example", "octo", "theirs"));
    QCOMPARE(OwnersOf(store, "shared.example"), std::vector<std::string>{});
    QCOMPARE(TokenOf(store, "shared.example", "octo"), std::nullopt);
    QVERIFY(Await(store.Delete("shared.example", "octo")).ok());
    QCOMPARE(TestKeyring::Lookup("someone.else", "shared.example", "octo").out, QByteArray("theirs"));

    QVERIFY(TestKeyring::Store(kService, "bytes.example", "", QByteArray("a\xff" "b")));
    QCOMPARE(TokenOf(store, "bytes.example", ""), std::optional<std::string>("a\xef\xbf\xbd" "b"));
  }

  // Last: nothing unlocks the collection again. Each call answers with
  // the locked error instead of prompting; reading owners still works.
  void Locked() {
    ForgeKeychain store(kService);
    QVERIFY(Await(store.Save("locked.example", "octo", "t-locked")).ok());
    QVERIFY(TestKeyring::Lock());
    errs::Result<std::optional<std::string>> token = Await(store.Token("locked.example", "octo"));
    QVERIFY(!token.ok());
    QCOMPARE(token.error().message(), std::string("keychain error 2"));
    QCOMPARE(errs::Detail<KeychainError>(token.error())->status, KeychainError::kIsLocked);
    QCOMPARE(Await(store.Save("locked.example", "octo", "t-new")).message(), std::string("keychain error 2"));
    QCOMPARE(Await(store.Delete("locked.example", "octo")).message(), std::string("keychain error 2"));
    QCOMPARE(OwnersOf(store, "locked.example"), std::vector<std::string>{"octo"});
  }

 private:
  TestHome home_{"corvane-keychain"};
  TestKeyring keyring_;
};

QTEST_GUILESS_MAIN(ForgeKeychainTest)
#include "forge_keychain_test.moc"
