// AccountsModel: its texts and host rules as tables; adding and removing
// with tokens in a real Secret Service, the daemon's calls recorded and
// answered by hand, its verdicts fed through the mirror.
#include "app/Corvane/Settings/accounts_model.h"

#include <QTest>

#include "app/Corvane/Settings/forge_keychain.h"
#include "app/Corvane/Settings/test_keyring.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/OrvikClient/Sources/fake_pause_clock.h"
#include "app/OrvikClient/Tests/test_home.h"

using corvane::orvikclient::FakePauseClock;
using corvane::orvikclient::StreamUpdate;
using corvane::settings::AccountsModel;
using corvane::settings::ForgeKeychain;
using corvane::settings::ForgeTokenSync;
using corvane::state::DaemonState;
using corvane::state::RecordingCommands;
using orvikclient_test::TestHome;
using settings_test::Await;
using settings_test::TestKeyring;
namespace errs = corvane::errs;
namespace v1 = corvane::v1;
using namespace std::chrono_literals;

namespace {

// The fixture's store saves under this service name and the tests look items up under the same
// one, so a lookup reads back exactly what the store wrote.
constexpr char kService[] = "io.mirelot.corvane.test.forge";
// A fixed instant handed to ExpiryText and StateText, so that their texts do not depend on the day
// the test runs. The fixture's model is not given it.
const AccountsModel::Clock::time_point kNow = AccountsModel::Clock::from_time_t(1'800'000'000);

// A host with only the fields the listing and the state texts start from. Login, detail and
// credentials stay unset, and a test that needs them adds them afterwards.
v1::ForgeHost Host(const std::string& name, v1::ForgeMethod method, v1::ForgeHostState state) {
  v1::ForgeHost h;
  h.set_host(name);
  h.set_kind(v1::FORGE_KIND_GITHUB);
  h.set_method(method);
  h.set_state(state);
  return h;
}

// Adds one more credential, so repeated calls keep the order given. The time counts from kNow: 1h
// lies ahead, -1s has just passed.
void Expires(v1::ForgeHost& h, const std::string& owner, std::chrono::seconds after) {
  v1::ForgeCredential* c = h.add_credentials();
  c->set_owner(owner);
  c->mutable_expires_at()->set_seconds(AccountsModel::Clock::to_time_t(kNow) + after.count());
}

// Stands in for the daemon's stream: the hosts travel in one event and reach the model through the
// state, as a verdict does.
void Mirror(DaemonState& state, const std::vector<v1::ForgeHost>& hosts) {
  v1::Event e;
  for (const v1::ForgeHost& h : hosts) *e.mutable_forge_hosts_changed()->add_hosts() = h;
  // With no hosts the loop never touches the submessage. Touching it here marks it as present, so
  // the event still says "the hosts changed" instead of carrying nothing.
  if (hosts.empty()) e.mutable_forge_hosts_changed();
  state.Apply(StreamUpdate::Event(e));
}

// Waits for the call at index and says which it is.
std::string CallAt(const RecordingCommands& fake, size_t index) {
  // The wait runs the event loop, which lets the keyring's work and the model's next step go on.
  // On a timeout the placeholder text fails the caller's comparison with something readable, and
  // calls() is not indexed past its end.
  if (!QTest::qWaitFor([&] { return fake.calls().size() > index; }, 30000)) return "<no call>";
  const RecordingCommands::Call& c = fake.calls()[index];
  std::string text = c.name;
  // Name and arguments are joined by blanks, as in "SetForgeTokens ghe.example:8443 1".
  for (const std::string& a : c.args) text += " " + a;
  return text;
}

}  // namespace

// Qt Test runs each private slot as a test. Tests that need a model build their own Fixture, but
// the home and the keyring last for the whole run. A token saved by one test is therefore still
// there in the next, which is why the tests use different host names or delete what they saved.
class AccountsModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // An unset host means the text is refused. Blanks around the name are cut, letters are lowered
  // and a port is kept. A line break is not such a blank: "ghe.example\n" is refused while a
  // trailing tab is cut.
  void ValidHostsAndTokenPages() {
    struct Case {
      std::string text;
      std::optional<std::string> host;
    } cases[] = {
        {"  GHE.Example.COM\t", "ghe.example.com"},
        {"ghe.example.com:8443", "ghe.example.com:8443"},
        {"\xc2\xa0ghe.example\xc2\xa0", "ghe.example"},  // no-break spaces are blanks
        {"a", "a"},
        {"https://ghe.example", std::nullopt},
        {"ghe.example/api", std::nullopt},
        {"user@ghe.example", std::nullopt},
        {"ghe example", std::nullopt},
        {"ghe.example\n", std::nullopt},
        {".ghe.example", std::nullopt},
        {"ghe.example-", std::nullopt},
        {"gh\xc3\xa9.example", std::nullopt},
        {"ghe.example:", std::nullopt},
        {"", std::nullopt},
    };
    // GenerateURL gets the raw text, not the cleaned host, so it has to apply the same rules as
    // ValidHost: a page exists exactly when the host is valid. For "ghe.example.com:8443" the port
    // shows up in the address too.
    for (const Case& c : cases) {
      QCOMPARE(AccountsModel::ValidHost(c.text), c.host);
      std::optional<std::string> page = AccountsModel::GenerateURL(c.text);
      QCOMPARE(page.has_value(), c.host.has_value());
      if (page) {
        QCOMPARE(*page, "https://" + *c.host + "/settings/tokens/new?scopes=repo,read:org&description=Corvane");
      }
    }
  }

  // Hyphens and blanks part the words, and at most two initials are taken: "a b c" gives "AB".
  // Text without a letter gives "?". The "é" is two bytes in UTF-8 but must come out as one
  // upper-case letter.
  void Initials() {
    std::pair<std::string, std::string> cases[] = {
        {"octo-cat", "OC"}, {"octocat", "O"}, {"a b c", "AB"}, {"", "?"}, {"--!", "?"}, {"émile zola", "ÉZ"}};
    for (const auto& [name, want] : cases) QCOMPARE(AccountsModel::Initials(name), want);
  }

  // Seven days to the second, rounded up, the earliest first.
  void ExpiryTexts() {
    // 604800 seconds are 7 times 86400, the last value that still gives a text; one second more
    // gives none. 36 hours are a day and a half and round up to 2 days. A token already past its
    // end gives no text. "soon" and "same" end together, and the one listed first is named.
    struct Case {
      std::vector<std::pair<std::string, std::chrono::seconds>> credentials;
      std::optional<std::string> text;
    } cases[] = {
        {{{"", 604800s}}, "Token expires in 7 days"},
        {{{"", 604801s}}, std::nullopt},
        {{{"", 3600s}}, "Token expires in 1 day"},
        {{{"acme", 36h}}, "Token for acme expires in 2 days"},
        {{{"", -1s}}, std::nullopt},
        {{{"late", 72h}, {"soon", 2h}, {"same", 2h}}, "Token for soon expires in 1 day"},
        {{{"bad\x1b", 2h}}, "Token for bad\xe2\x90\x9b expires in 1 day"},
    };
    for (const Case& c : cases) {
      v1::ForgeHost h = Host("h", v1::FORGE_METHOD_TOKENS, v1::FORGE_HOST_STATE_OK);
      // Added in the table's order, which decides the tie between "soon" and "same".
      for (const auto& [owner, after] : c.credentials) Expires(h, owner, after);
      QCOMPARE(AccountsModel::ExpiryText(h, kNow), c.text);
    }
  }

  void StateTexts() {
    QTimeZone zone("Asia/Tokyo");
    // The host built here has no credentials, so no expiry text can take the place of the state's
    // text.
    auto text = [&](v1::ForgeHostState s, v1::ForgeMethod m = v1::FORGE_METHOD_TOKENS, std::string login = "") {
      v1::ForgeHost h = Host("h", m, s);
      h.set_login(login);
      return AccountsModel::StateText(h, kNow, zone);
    };
    QCOMPARE(text(v1::FORGE_HOST_STATE_UNSPECIFIED), "Checking the token");
    // The same unset state reads differently by method: only a host with tokens says that a token
    // is being checked.
    QCOMPARE(text(v1::FORGE_HOST_STATE_UNSPECIFIED, v1::FORGE_METHOD_GH), "Not checked yet");
    QCOMPARE(text(v1::FORGE_HOST_STATE_NOT_SET_UP), "Not set up");
    // A state number without a name in the enum must still give a text, and it gets the one of
    // NOT_SET_UP.
    QCOMPARE(text(static_cast<v1::ForgeHostState>(99)), "Not set up");
    QCOMPARE(text(v1::FORGE_HOST_STATE_OK), "Signed in");
    QCOMPARE(text(v1::FORGE_HOST_STATE_OK, v1::FORGE_METHOD_TOKENS, "oc\x07to"), "Signed in as oc\xe2\x90\x87to");
    QCOMPARE(text(v1::FORGE_HOST_STATE_NEEDS_APP), "Waiting for Corvane to hand over the token");
    QCOMPARE(text(v1::FORGE_HOST_STATE_RATE_LIMITED), "Rate limited");
    v1::ForgeHost limited = Host("h", v1::FORGE_METHOD_TOKENS, v1::FORGE_HOST_STATE_RATE_LIMITED);
    // The limit ends exactly at kNow and the time is still told. Tokyo is nine hours ahead of UTC,
    // so 08:00 becomes 17:00.
    limited.mutable_rate_limited_until()->set_seconds(1'800'000'000);  // 08:00 UTC
    QCOMPARE(AccountsModel::StateText(limited, kNow, zone), "Rate limited until 17:00");
    v1::ForgeHost expiring = Host("h", v1::FORGE_METHOD_TOKENS, v1::FORGE_HOST_STATE_OK);
    expiring.set_login("octo");
    // A token close to its end matters more than the login: the expiry text replaces "Signed in as
    // octo".
    Expires(expiring, "", 1h);
    QCOMPARE(AccountsModel::StateText(expiring, kNow, zone), "Token expires in 1 day");
  }

  // Listed: a method and a state past NOT_SET_UP; the public host first.
  void AccountsAndCanAdd() {
    Fixture f;
    // The hosts are given out of order on purpose. b.example drops out for its missing method and
    // c.example for its state. Of the rest github.com leads, and the others follow by name,
    // "0.example" before "a.example".
    Mirror(f.state, {Host("a.example", v1::FORGE_METHOD_TOKENS, v1::FORGE_HOST_STATE_OK),
                     Host("github.com", v1::FORGE_METHOD_GH, v1::FORGE_HOST_STATE_OK),
                     Host("b.example", v1::FORGE_METHOD_UNSPECIFIED, v1::FORGE_HOST_STATE_OK),
                     Host("c.example", v1::FORGE_METHOD_TOKENS, v1::FORGE_HOST_STATE_NOT_SET_UP),
                     Host("0.example", v1::FORGE_METHOD_APP, v1::FORGE_HOST_STATE_NEEDS_APP)});
    std::vector<std::string> hosts;
    for (const v1::ForgeHost& h : f.model.Accounts()) hosts.push_back(h.host());
    QCOMPARE(hosts, (std::vector<std::string>{"github.com", "0.example", "a.example"}));

    // CanAdd only asks whether there is something to submit. Three blanks count as a token here,
    // although AddAccount refuses a blank one, while a host of nothing but blanks counts as empty.
    QVERIFY(f.model.CanAdd("github.com", "   "));
    QVERIFY(!f.model.CanAdd("github.com", ""));
    QVERIFY(!f.model.CanAdd(" \t", "t"));
  }

  // Refused before anything changes: nothing stored, no call, the token
  // input emptied.
  void BadInput() {
    Fixture f;
    Mirror(f.state, {Host("taken.example", v1::FORGE_METHOD_TOKENS, v1::FORGE_HOST_STATE_OK),
                     Host("free.example", v1::FORGE_METHOD_UNSPECIFIED, v1::FORGE_HOST_STATE_NOT_SET_UP)});
    struct Case {
      std::string host, token, error;
    } cases[] = {
        {"https://ghe.example", "t", "Enter a host name such as github.example.com."},
        {"ghe.example", " \n\t", "Enter a token."},
        {"Taken.Example", "t", "An account for taken.example is already added. Remove it first to use another token."},
    };
    // The last case shows that the host is lowered before it is looked up among the accounts:
    // "Taken.Example" meets taken.example, and the message names the lowered form.
    for (const Case& c : cases) {
      // Filled anew for each case, so the check below proves that this very refusal emptied it.
      // The token under test is passed as an argument, not taken from this input.
      f.model.SetTokenInput("typed");
      QCOMPARE(Await(f.model.AddAccount(c.host, c.token)), false);
      QCOMPARE(f.model.error(), std::optional<std::string>(c.error));
      QCOMPARE(f.model.token_input(), std::string());
      QVERIFY(!f.model.busy());
    }
    QVERIFY(f.fake.calls().empty());
    // Code 1 means that the lookup found no item. ghe.example is the host of the blank-token case,
    // the one whose host name was fine.
    QCOMPARE(TestKeyring::Lookup(kService, "ghe.example", "").code, 1);
  }

  // The host in lower case without blanks, the token without its line
  // break; after NEEDS_APP the verdict OK keeps it.
  void AddAccepted() {
    Fixture f;
    f.model.SetTokenInput("ghp_accepted\n");
    // The add needs several steps from here on, and the test plays the daemon between them:
    // register the host, hand over the tokens, wait for a verdict in the mirror.
    QFuture<bool> added = f.model.AddAccount(" GHE.Example:8443 ", "ghp_accepted\n");
    QCOMPARE(CallAt(f.fake, 0), std::string("SetForgeHost"));
    QVERIFY(f.model.busy());
    auto request = std::any_cast<v1::SetForgeHostRequest>(f.fake.calls()[0].request);
    QCOMPARE(request.host(), std::string("ghe.example:8443"));
    QCOMPARE(request.method(), v1::FORGE_METHOD_TOKENS);
    // One credential with an empty owner: a token added by hand belongs to the host as a whole and
    // not to a single owner.
    QCOMPARE(request.credentials_size(), 1);
    QCOMPARE(request.credentials(0).owner(), std::string());
    // Looked up while SetForgeHost is still unanswered: the token is in the keyring before the
    // daemon has accepted the host.
    QCOMPARE(TestKeyring::Lookup(kService, "ghe.example:8443", "").out, QByteArray("ghp_accepted"));

    v1::ForgeHost registered = Host("ghe.example:8443", v1::FORGE_METHOD_TOKENS, v1::FORGE_HOST_STATE_NEEDS_APP);
    // The credential in the answer matters. The hand-over then carries one token, the 1 at the end
    // of the next call; slow.example below answers without one and gets 0.
    registered.add_credentials();
    QVERIFY(f.fake.Answer(0, registered));
    QCOMPARE(CallAt(f.fake, 1), std::string("SetForgeTokens ghe.example:8443 1"));
    QVERIFY(f.fake.Answer(1));
    // NEEDS_APP is no verdict. It reaches the mirror and the event loop runs for 20 ms, and still
    // the add has to stay open until a judged state comes.
    Mirror(f.state, {registered});
    QTest::qWait(20);
    QVERIFY(!added.isFinished());
    v1::ForgeHost ok = registered;
    ok.set_state(v1::FORGE_HOST_STATE_OK);
    Mirror(f.state, {ok});
    QCOMPARE(Await(added), true);
    QCOMPARE(f.model.error(), std::nullopt);
    QCOMPARE(f.model.notice(), std::nullopt);
    QCOMPARE(f.model.token_input(), std::string());
    QVERIFY(!f.model.busy());
    // The verdict also ends the 20-second wait. A pause left on the clock could still fire after
    // the add is over.
    QCOMPARE(f.clock.PendingLengths(), std::vector<std::chrono::milliseconds>{});
  }

  // A refused token is taken back: the earlier token returns (or the item
  // goes), the daemon's tokens are cleared and the host removed; a failure
  // doing so is told after the reason.
  void AddRefused() {
    struct Case {
      std::optional<std::string> earlier;
      v1::ForgeHostState verdict;
      std::string detail;
      bool fail_remove;
      std::string error;
    } cases[] = {
        {"ghp_earlier", v1::FORGE_HOST_STATE_TOKEN_EXPIRED, "", false, "GitHub refused this token."},
        {std::nullopt, v1::FORGE_HOST_STATE_MISSING_PERMISSION, "", false,
         "The token needs these scopes: repo, read:org"},
        {std::nullopt, v1::FORGE_HOST_STATE_MISSING_PERMISSION, "needs \x1b read:org", true,
         "needs \xe2\x90\x9b read:org; removing the account failed: no such host"},
    };
    for (const Case& c : cases) {
      Fixture f;
      const std::string host = "refused.example";
      // Only the keyring knows the host at this point. The mirror does not list it, so AddAccount
      // does not turn it away as already added, and the new token overwrites this one.
      if (c.earlier) QVERIFY(Await(f.store.Save(host, "", *c.earlier)).ok());
      QFuture<bool> added = f.model.AddAccount(host, "ghp_refused");
      QCOMPARE(CallAt(f.fake, 0), std::string("SetForgeHost"));
      // The verdict is there before the wait begins.
      v1::ForgeHost judged = Host(host, v1::FORGE_METHOD_TOKENS, c.verdict);
      // An empty detail makes the model use its own text for the state. A filled one is told
      // instead, with control characters made visible.
      judged.set_detail(c.detail);
      judged.add_credentials();
      // Mirrored before SetForgeHost is answered, so no further change arrives once the model
      // starts to wait. It has to look at the present state first, or the add would hang until the
      // timeout.
      Mirror(f.state, {judged});
      QVERIFY(f.fake.Answer(0, judged));
      QCOMPARE(CallAt(f.fake, 1), "SetForgeTokens " + host + " 1");
      QVERIFY(f.fake.Answer(1));
      // The same call as before, now with 0 tokens: this clears what the daemon was handed one
      // step earlier. Only then is the host removed.
      QCOMPARE(CallAt(f.fake, 2), "SetForgeTokens " + host + " 0");
      QVERIFY(f.fake.Answer(2));
      QCOMPARE(CallAt(f.fake, 3), "RemoveForgeHost " + host);
      QVERIFY(c.fail_remove ? f.fake.Fail(3, errs::New("no such host")) : f.fake.Answer(3));
      // The hand-over without the host: the mirror still has it, nothing else.
      QCOMPARE(Await(added), false);
      QCOMPARE(f.model.error(), std::optional<std::string>(c.error));
      QCOMPARE(f.fake.calls().size(), size_t{4});
      TestKeyring::Ran left = TestKeyring::Lookup(kService, QString::fromStdString(host), "");
      // Code 0 means the earlier token is back, code 1 that no item is left.
      QCOMPARE(left.code, c.earlier ? 0 : 1);
      if (c.earlier) QCOMPARE(left.out.toStdString(), *c.earlier);
      if (!c.earlier) QVERIFY(Await(f.store.Owners(host))->empty());
      // All cases share the host name and the keyring, so the earlier token has to go before the
      // next case. Deleting where nothing is stored counts as success too, as the later cases
      // show.
      QVERIFY(Await(f.store.Delete(host, "")).ok());
    }
  }

  // A failed registration puts the earlier token back; no verdict in time
  // keeps the account with a notice.
  void AddFailedAndTimedOut() {
    {
      Fixture f;
      QVERIFY(Await(f.store.Save("back.example", "", "ghp_before")).ok());
      QFuture<bool> added = f.model.AddAccount("back.example", "ghp_after");
      QCOMPARE(CallAt(f.fake, 0), std::string("SetForgeHost"));
      // The failure comes at the first call, with ghp_after already written over ghp_before. The
      // daemon's own words become the error.
      QVERIFY(f.fake.Fail(0, errs::New("refused: bad host")));
      QCOMPARE(Await(added), false);
      QCOMPARE(f.model.error(), std::optional<std::string>("refused: bad host"));
      QCOMPARE(TestKeyring::Lookup(kService, "back.example", "").out, QByteArray("ghp_before"));
    }
    {
      Fixture f;
      QFuture<bool> added = f.model.AddAccount("slow.example", "ghp_slow");
      QCOMPARE(CallAt(f.fake, 0), std::string("SetForgeHost"));
      // The host stays in NEEDS_APP and no verdict is mirrored, so only the clock can end this
      // add.
      QVERIFY(f.fake.Answer(0, Host("slow.example", v1::FORGE_METHOD_TOKENS, v1::FORGE_HOST_STATE_NEEDS_APP)));
      QCOMPARE(CallAt(f.fake, 1), std::string("SetForgeTokens slow.example 0"));
      QVERIFY(f.fake.Answer(1));
      // The wait begins some turns of the event loop after the answer, hence the retrying
      // comparison. Fire then ends the 20 seconds at once, without real time passing.
      QTRY_COMPARE(f.clock.PendingLengths(), std::vector<std::chrono::milliseconds>{20s});
      QVERIFY(f.clock.Fire());
      // A timeout counts as success: the account stays, its token stays stored, and the model
      // gives a notice instead of an error.
      QCOMPARE(Await(added), true);
      QCOMPARE(f.model.notice(),
               std::optional<std::string>("Added; GitHub could not check the token yet: no answer in 20 seconds"));
      QCOMPARE(TestKeyring::Lookup(kService, "slow.example", "").out, QByteArray("ghp_slow"));
    }
  }

  // Every owner's token goes, in ascending order, before the daemon hears.
  void Remove() {
    Fixture f;
    for (const char* owner : {"octo", "", "acme"}) QVERIFY(Await(f.store.Save("rm.example", owner, "t")).ok());
    // This name begins with the name of the removed host. Its token must survive, so owners have
    // to be found by the whole host name and not by a prefix.
    QVERIFY(Await(f.store.Save("rm.example.org", "octo", "t")).ok());
    v1::ForgeHost h = Host("rm.example", v1::FORGE_METHOD_TOKENS, v1::FORGE_HOST_STATE_OK);
    // The mirror names an owner for whom no token is stored. That must not stop the removal.
    h.add_credentials()->set_owner("zed");
    Mirror(f.state, {h});
    QFuture<void> removed = f.model.RemoveAccount("rm.example");
    QVERIFY(f.model.busy());
    QCOMPARE(CallAt(f.fake, 0), std::string("SetForgeTokens rm.example 0"));
    // The first call is not answered yet, so the stored tokens were deleted without waiting for
    // the daemon.
    QVERIFY(Await(f.store.Owners("rm.example"))->empty());
    QVERIFY(f.fake.Answer(0));
    QCOMPARE(CallAt(f.fake, 1), std::string("RemoveForgeHost rm.example"));
    QVERIFY(f.fake.Answer(1));
    Await(removed);
    QVERIFY(!f.model.busy());
    QCOMPARE(f.model.error(), std::nullopt);
    QCOMPARE(f.fake.calls().size(), size_t{2});
    QCOMPARE(*Await(f.store.Owners("rm.example.org")), std::vector<std::string>{"octo"});

    // A second removal finds no tokens and still asks the daemon. When the first call fails the
    // removal stops there: three calls in all, and no RemoveForgeHost follows.
    QFuture<void> again = f.model.RemoveAccount("rm.example");
    QCOMPARE(CallAt(f.fake, 2), std::string("SetForgeTokens rm.example 0"));
    QVERIFY(f.fake.Fail(2, errs::New("not connected to orvikd")));
    Await(again);
    QCOMPARE(f.model.error(), std::optional<std::string>("not connected to orvikd"));
    QCOMPARE(f.fake.calls().size(), size_t{3});
  }

 private:
  // The order of the members matters. Each is built from those above it, and they are destroyed in
  // reverse, so the model goes first while everything it refers to still exists.
  struct Fixture {
    DaemonState state{std::chrono::system_clock::now()};
    RecordingCommands fake;
    ForgeKeychain store{kService};
    ForgeTokenSync sync{store, fake};
    FakePauseClock clock;
    AccountsModel model{state, fake, store, sync, clock};
  };

  TestHome home_{"corvane-accounts"};
  TestKeyring keyring_;
};

// A core application without a display is enough here: nothing is drawn, but the futures and waits
// need its event loop.
QTEST_GUILESS_MAIN(AccountsModelTest)
#include "accounts_model_test.moc"
