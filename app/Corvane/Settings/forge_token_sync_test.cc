// ForgeTokenSync over tokens in a real Secret Service, with the daemon's
// calls recorded and answered by hand, so that the order of hand-overs and
// the failures of single calls show.
#include "app/Corvane/Settings/forge_token_sync.h"

#include <QTest>

#include "app/Corvane/Settings/forge_keychain.h"
#include "app/Corvane/Settings/keychain_error.h"
#include "app/Corvane/Settings/test_keyring.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/OrvikClient/Tests/log_capture.h"
#include "app/OrvikClient/Tests/test_home.h"

using corvane::settings::ForgeKeychain;
using corvane::settings::ForgeTokenSync;
using corvane::settings::KeychainError;
using corvane::settings::TokenStore;
using corvane::state::RecordingCommands;
using orvikclient_test::LogCapture;
using orvikclient_test::TestHome;
using settings_test::Await;
using settings_test::TestKeyring;
namespace errs = corvane::errs;
namespace state = corvane::state;
namespace v1 = corvane::v1;

namespace {

constexpr char kService[] = "io.mirelot.corvane.test.forge";

v1::ForgeHost Host(const std::string& name, v1::ForgeMethod method,
                   std::vector<std::pair<std::string, std::string>> credentials = {}) {
  v1::ForgeHost h;
  h.set_host(name);
  h.set_method(method);
  for (const auto& [owner, op_ref] : credentials) {
    v1::ForgeCredential* c = h.add_credentials();
    c->set_owner(owner);
    c->set_op_ref(op_ref);
  }
  return h;
}

// The real store, but reading the owner "broken" fails as a refusing
// Secret Service would.
class BrokenOwner : public TokenStore {
 public:
  explicit BrokenOwner(TokenStore& real) : real_(real) {}
  state::Done Save(const std::string& h, const std::string& o, const std::string& t) override {
    return real_.Save(h, o, t);
  }
  state::Reply<std::optional<std::string>> Token(const std::string& h, const std::string& o) override {
    if (o != "broken") return real_.Token(h, o);
    return QtFuture::makeReadyFuture(errs::Result<std::optional<std::string>>(KeychainError{9}.ToError()));
  }
  state::Reply<std::vector<std::string>> Owners(const std::string& h) override { return real_.Owners(h); }
  state::Done Delete(const std::string& h, const std::string& o) override { return real_.Delete(h, o); }

 private:
  TokenStore& real_;
};

// "SetForgeTokens host owner=token ...", the tokens as sent.
std::string Sent(const RecordingCommands::Call& call) {
  std::string text = call.name + " " + call.args[0];
  for (const v1::ForgeToken& t : std::any_cast<std::vector<v1::ForgeToken>>(call.request)) {
    text += " " + t.owner() + "=" + t.token();
  }
  return text;
}

bool WaitCalls(const RecordingCommands& fake, size_t n) {
  return QTest::qWaitFor([&] { return fake.calls().size() >= n; }, 30000);
}

}  // namespace

class ForgeTokenSyncTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    struct Item {
      std::string host, owner, token;
    } items[] = {{"gh.example", "octo", "t-gh"},      {"tokens.example", "octo", "t-octo"},
                 {"tokens.example", "acme", "t-acme"}, {"refs.example", "acme", "t-refs"},
                 {"app.example", "", "t-app"},         {"app.example", "octo", "t-app-octo"},
                 {"two.example", "", "t-two"}};
    for (const Item& i : items) QVERIFY(Await(store_.Save(i.host, i.owner, i.token)).ok());
  }

  // Owners by method: the GitHub CLI and unknown hosts send nothing, a
  // token host only its owners without a secret-manager reference (none
  // left: an empty list, still sent), an app host the empty owner.
  void OwnersByMethod() {
    RecordingCommands fake;
    ForgeTokenSync sync(store_, fake);
    QFuture<void> done = sync.Start({
        Host("gh.example", v1::FORGE_METHOD_GH, {{"octo", ""}}),
        Host("tokens.example", v1::FORGE_METHOD_TOKENS, {{"octo", ""}, {"acme", "op://vault/acme"}, {"ghost", ""}}),
        Host("unset.example", v1::FORGE_METHOD_UNSPECIFIED, {{"octo", ""}}),
        Host("odd.example", static_cast<v1::ForgeMethod>(77), {{"octo", ""}}),
        Host("refs.example", v1::FORGE_METHOD_TOKENS, {{"acme", "op://vault/acme"}}),
        Host("app.example", v1::FORGE_METHOD_APP, {{"octo", ""}}),
    });
    std::vector<std::string> want = {"SetForgeTokens tokens.example octo=t-octo", "SetForgeTokens refs.example",
                                     "SetForgeTokens app.example =t-app"};
    for (size_t i = 0; i < want.size(); ++i) {
      QVERIFY(WaitCalls(fake, i + 1));
      QCOMPARE(fake.calls().size(), i + 1);  // one host at a time
      QCOMPARE(Sent(fake.calls()[i]), want[i]);
      QVERIFY(!done.isFinished());
      QVERIFY(fake.Answer(i));
    }
    QTRY_VERIFY(done.isFinished());
    QCOMPARE(fake.calls().size(), want.size());
  }

  // The second hand-over starts only once the first has sent its last
  // host; a failed call and a failed read cost only their host and owner,
  // and the log names the host, never a token. An empty list finishes as
  // soon as those before it have.
  void OneAfterAnotherAndFailures() {
    LogCapture log;
    RecordingCommands fake;
    BrokenOwner store(store_);
    ForgeTokenSync sync(store, fake);
    QFuture<void> first = sync.Start({Host("two.example", v1::FORGE_METHOD_APP),
                                      Host("tokens.example", v1::FORGE_METHOD_TOKENS, {{"broken", ""}, {"acme", ""}})});
    QFuture<void> second = sync.Start({Host("app.example", v1::FORGE_METHOD_APP)});
    QFuture<void> empty = sync.Start({});

    QVERIFY(WaitCalls(fake, 1));
    QCOMPARE(Sent(fake.calls()[0]), std::string("SetForgeTokens two.example =t-two"));
    QVERIFY(fake.Fail(0, errs::New("the daemon said no")));
    QVERIFY(WaitCalls(fake, 2));
    QCOMPARE(Sent(fake.calls()[1]), std::string("SetForgeTokens tokens.example acme=t-acme"));
    QTest::qWait(50);
    QCOMPARE(fake.calls().size(), size_t{2});
    QVERIFY(!second.isFinished() && !empty.isFinished());
    QVERIFY(fake.Answer(1));
    QTRY_VERIFY(first.isFinished());
    QVERIFY(WaitCalls(fake, 3));
    QCOMPARE(Sent(fake.calls()[2]), std::string("SetForgeTokens app.example =t-app"));
    QVERIFY(!empty.isFinished());
    QVERIFY(fake.Answer(2));
    QTRY_VERIFY(empty.isFinished());
    QVERIFY(second.isFinished());

    QCOMPARE(log.Count("handing tokens for two.example to orvikd failed: the daemon said no"), 1);
    QCOMPARE(log.Count("reading the token for tokens.example failed: keychain error 9"), 1);
    for (const QString& line : log.lines()) {
      for (const char* token : {"t-two", "t-acme", "t-app"}) QVERIFY2(!line.contains(token), qPrintable(line));
    }
  }

 private:
  TestHome home_{"corvane-token-sync"};
  TestKeyring keyring_;
  ForgeKeychain store_{kService};
};

QTEST_GUILESS_MAIN(ForgeTokenSyncTest)
#include "forge_token_sync_test.moc"
