// The Accounts pane offscreen, over a real model: tokens in a real Secret
// Service, the daemon's calls recorded and answered by hand.
#include "app/Corvane/Settings/accounts_pane.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "app/Corvane/Settings/forge_keychain.h"
#include "app/Corvane/Settings/test_keyring.h"
#include "app/Corvane/Shortcuts/linux_keys.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/State/shown_as_text_testing.h"
#include "app/OrvikClient/Sources/fake_pause_clock.h"
#include "app/OrvikClient/Tests/test_home.h"

using corvane::orvikclient::FakePauseClock;
using corvane::orvikclient::StreamUpdate;
using corvane::settings::AccountRow;
using corvane::settings::AccountsModel;
using corvane::settings::AccountsPane;
using corvane::settings::AddAccountSheet;
using corvane::settings::ForgeKeychain;
using corvane::settings::ForgeTokenSync;
using corvane::shortcuts::KeySequence;
using corvane::shortcuts::ShortcutId;
using corvane::state::DaemonState;
using corvane::state::RecordingCommands;
using orvikclient_test::TestHome;
using settings_test::Await;
using settings_test::TestKeyring;
namespace v1 = corvane::v1;

namespace {

// Name and login are separate, since a row chooses its title between them. No credentials are set,
// so no expiry text appears in these rows.
v1::ForgeHost Account(const std::string& host, v1::ForgeMethod method, v1::ForgeHostState state,
                      const std::string& name = "", const std::string& login = "") {
  v1::ForgeHost h;
  h.set_host(host);
  h.set_method(method);
  h.set_state(state);
  h.set_name(name);
  h.set_login(login);
  return h;
}

// The submessage is touched before the loop, so an empty list is sent as a change too.
void Mirror(DaemonState& state, const std::vector<v1::ForgeHost>& hosts) {
  v1::Event e;
  e.mutable_forge_hosts_changed();
  for (const v1::ForgeHost& h : hosts) *e.mutable_forge_hosts_changed()->add_hosts() = h;
  state.Apply(StreamUpdate::Event(e));
}

QString LabelText(QWidget* row, const char* name) {
  auto* label = row->findChild<QLabel*>(name);
  return label ? label->text() : QString("<none>");
}

}  // namespace

class AccountsPaneTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The title is the name, else the login, else the host. The login gets its own label only if the
  // title does not already say it: "Octo Cat" with "octo" shows both, "octo" with "octo" just one.
  // The subtitle adds the method unless it is tokens, and a token account that is signed in has no
  // status line. A method number without a name reads "None".
  void RowTexts() {
    struct Case {
      v1::ForgeHost account;
      QString title, login, subtitle, status;
    } cases[] = {
        {Account("a.example", v1::FORGE_METHOD_TOKENS, v1::FORGE_HOST_STATE_OK, "octo", "octo"), "octo", "<none>",
         "a.example", "<none>"},
        {Account("b.example", v1::FORGE_METHOD_TOKENS, v1::FORGE_HOST_STATE_OK, "Octo Cat", "octo"), "Octo Cat",
         "octo", "b.example", "<none>"},
        {Account("c.example", v1::FORGE_METHOD_GH, v1::FORGE_HOST_STATE_OK, "", "octo"), "octo", "<none>",
         QString::fromUtf8("c.example \u00b7 GitHub CLI"), "Signed in as octo"},
        {Account("d\x1b.example", v1::FORGE_METHOD_APP, v1::FORGE_HOST_STATE_NEEDS_APP), QString::fromUtf8("d\u241b.example"),
         "<none>", QString::fromUtf8("d\u241b.example \u00b7 Sign in with GitHub"),
         "Waiting for Corvane to hand over the token"},
        {Account("e.example", static_cast<v1::ForgeMethod>(42), v1::FORGE_HOST_STATE_SIGNED_OUT), "e.example",
         "<none>", QString::fromUtf8("e.example \u00b7 None"), "Not signed in"},
        // What the forge tells looks like markup: shown as text.
        {Account("<i>f</i>.example", v1::FORGE_METHOD_TOKENS, v1::FORGE_HOST_STATE_OK, "<b>Octo</b>", "<img src=q>"),
         "<b>Octo</b>", "<img src=q>", "<i>f</i>.example", "<none>"},
    };
    for (const Case& c : cases) {
      // Without a loader the row has no picture to ask for and stays with the initials.
      AccountRow row(c.account, nullptr);
      QCOMPARE(LabelText(&row, "title"), c.title);
      QCOMPARE(LabelText(&row, "login"), c.login);
      QCOMPARE(LabelText(&row, "subtitle"), c.subtitle);
      QCOMPARE(LabelText(&row, "status"), c.status);
      // The initials come from the login and not from the title: "Octo Cat" with the login "octo"
      // gives "O" and not "OC". Without a login they are "?".
      QCOMPARE(row.avatar()->text(), QString::fromStdString(AccountsModel::Initials(c.account.login())));
      QVERIFY(corvane::state::FindShowing(&row, "<").faults.isEmpty());
    }
  }

  // An avatar that arrives replaces the initials; none keeps them.
  void Avatar() {
    v1::ForgeHost a = Account("a.example", v1::FORGE_METHOD_TOKENS, v1::FORGE_HOST_STATE_OK, "", "octo");
    a.set_avatar_url("https://a.example/u/1");
    QString asked;
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    AccountRow shown(a, [&](const QString& url, const QString& host) {
      asked = url + " " + host;
      // The future is finished already, so the image is there as soon as the row is built and the
      // test needs no event loop.
      return QtFuture::makeReadyFuture(red);
    });
    QCOMPARE(asked, QString("https://a.example/u/1 a.example"));
    QVERIFY(shown.HasImage());
    // A null image is how the loader says that there is no avatar. The row must not put it in
    // place of the "O" from "octo".
    AccountRow none(a, [](const QString&, const QString&) { return QtFuture::makeReadyFuture(QImage()); });
    QVERIFY(!none.HasImage());
    QCOMPARE(none.avatar()->text(), QString("O"));
  }

  void EmptyListAndSheets() {
    Fixture f;
    f.pane.show();
    // The note's visibility depends on the window really being shown, so the test waits for that
    // first.
    QVERIFY(QTest::qWaitForWindowExposed(&f.pane));
    QCOMPARE(f.pane.list()->height(), 200);
    QVERIFY(f.pane.empty_note()->isVisible());
    QVERIFY(!f.pane.remove_button()->isEnabled());

    // The link opens the token sheet: the public host as fixed text.
    auto* link = f.pane.empty_note()->findChild<QPushButton*>();
    QCOMPARE(link->text(), QString::fromUtf8("Add Account\u2026"));
    link->click();
    QVERIFY(f.pane.sheet() != nullptr);
    // The token sheet has no field for the server at all, while the enterprise sheet below has one
    // that starts empty.
    QVERIFY(f.pane.sheet()->server_field() == nullptr);
    QCOMPARE(f.pane.sheet()->server(), QString("github.com"));
    QVERIFY(f.pane.sheet()->generate_button()->isEnabled());
    QTest::keyClicks(f.pane.sheet()->token_field(), "ghp_typed");
    // Typing goes straight into the model, so the token lives there and not just in the field.
    // Closing the sheet therefore has to empty it, as checked after Cancel.
    QCOMPARE(f.model.token_input(), std::string("ghp_typed"));
    f.pane.sheet()->cancel_button()->click();
    QTRY_VERIFY(f.pane.sheet() == nullptr);
    QCOMPARE(f.model.token_input(), std::string());

    // The enterprise sheet: an empty server; Generate and Add follow it.
    f.pane.Open(AddAccountSheet::Mode::kEnterprise);
    AddAccountSheet* sheet = f.pane.sheet();
    QVERIFY(sheet->server_field() != nullptr && sheet->server_field()->text().isEmpty());
    QVERIFY(!sheet->generate_button()->isEnabled());
    struct Case {
      QString server, token;
      bool generate, add;
    } cases[] = {{"ghe.example", "", true, false},    {"ghe.example", "   ", true, true},
                 {"  ", "t", false, false},            {"https://ghe.example", "t", false, true}};
    for (const Case& c : cases) {
      sheet->server_field()->setText(c.server);
      // Set in the model and not typed, which shows that the buttons follow the model's token.
      f.model.SetTokenInput(c.token.toStdString());
      QCOMPARE(sheet->generate_button()->isEnabled(), c.generate);
      QCOMPARE(sheet->add_button()->isEnabled(), c.add);
    }
    // The loop ended on a host without a page, so a valid one is put back. The empty token does
    // not matter to Generate.
    sheet->server_field()->setText("ghe.example");
    f.model.SetTokenInput("");
    sheet->generate_button()->click();
    QCOMPARE(f.opened, QStringList{"https://ghe.example/settings/tokens/new?scopes=repo,read:org&description=Corvane"});

    // Return submits nothing; the Confirm chord does.
    sheet->server_field()->setText("https://ghe.example");
    f.model.SetTokenInput("t");
    // Offscreen, showing the sheet does not make it the active window.
    QApplication::setActiveWindow(sheet);
    QTRY_COMPARE(QApplication::activeWindow(), sheet);
    // With Add enabled a stray Return could submit. No error and a sheet still open show that it
    // did not.
    QTest::keyClick(sheet->token_field(), Qt::Key_Return);
    QVERIFY(!f.model.error());
    QVERIFY(sheet->isVisible());
    QTest::keySequence(sheet->token_field(), KeySequence(ShortcutId::kConfirm));
    QTRY_COMPARE(f.model.error(), std::optional<std::string>("Enter a host name such as github.example.com."));
    QVERIFY(sheet->isVisible());
    QVERIFY(sheet->error_label()->isVisible());
    QVERIFY(!f.pane.error_label()->isVisible());  // shown once, in the sheet
    QTest::keyClick(sheet, Qt::Key_Escape);
    QTRY_VERIFY(f.pane.sheet() == nullptr);
    // Closing the sheet must take its error along, or the pane would show it as soon as the sheet
    // is gone.
    QCOMPARE(f.model.error(), std::nullopt);
  }

  // The New chord opens the token sheet, but not while an add runs.
  void NewChordAndBusy() {
    Fixture f;
    f.pane.show();
    // A shortcut is delivered only in the active window, so the pane has to become active before
    // the chord is sent.
    f.pane.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.pane));
    QTest::keySequence(&f.pane, KeySequence(ShortcutId::kNewWorkspace));
    QTRY_VERIFY(f.pane.sheet() != nullptr);
    AddAccountSheet* sheet = f.pane.sheet();
    // The token sheet brings its own host, so a token in the model is all that Add still needs.
    f.model.SetTokenInput("ghp_busy");
    sheet->add_button()->click();
    QTRY_VERIFY(f.model.busy());
    QVERIFY(sheet->checking()->isVisible());
    QVERIFY(!sheet->cancel_button()->isEnabled() && !sheet->add_button()->isEnabled());
    QVERIFY(!f.pane.add_button()->isEnabled());
    // While the add runs Escape must do nothing: the sheet stays, just as its Cancel button is
    // off.
    QTest::keyClick(sheet, Qt::Key_Escape);
    QVERIFY(sheet->isVisible());
    // The call comes only after the token is in the keyring, hence the wait before it can be
    // answered.
    QTRY_COMPARE(f.fake.calls().size(), size_t{1});
    QVERIFY(f.fake.Fail(0, corvane::errs::New("refused")));
    QTRY_VERIFY(!f.model.busy());
    // A failed add keeps the sheet open with the reason in it, so the user can change the token
    // and try again. Cancel works again, as the model is no longer busy.
    QVERIFY(sheet->isVisible());
    QCOMPARE(sheet->error_label()->text(), QString("refused"));
    sheet->cancel_button()->click();
    QTRY_VERIFY(f.pane.sheet() == nullptr);
  }

  // Remove: the confirmation names the host made visible; afterwards no
  // row is selected and "−" is off.
  void Remove() {
    Fixture f;
    // The pane was built over an empty model, so this row arrives through AccountsChanged and
    // Rebuild.
    Mirror(f.state, {Account("rm\x07.example", v1::FORGE_METHOD_TOKENS, v1::FORGE_HOST_STATE_OK)});
    f.pane.show();
    QCOMPARE(f.pane.list()->count(), 1);
    QVERIFY(!f.pane.empty_note()->isVisible());
    f.pane.list()->item(0)->setSelected(true);
    QVERIFY(f.pane.remove_button()->isEnabled());
    f.pane.remove_button()->click();
    QVERIFY(f.pane.confirmation() != nullptr);
    // Only the text shown has the visible sign for the control character. The item keeps the host
    // as the daemon sent it, and the removal uses that.
    QCOMPARE(f.pane.confirmation()->text(), QString::fromUtf8("Remove rm\u2407.example?"));
    // The Linux store named; Return is Cancel, not the removal.
    QCOMPARE(f.pane.confirmation()->informativeText(), QString("The token stored for it in the Secret Service is deleted."));
    // Deleting a token cannot be undone from here, so a hasty Return has to land on Cancel.
    QCOMPARE(f.pane.confirmation()->defaultButton(), f.pane.confirmation()->button(QMessageBox::Cancel));
    QAbstractButton* remove = nullptr;
    for (QAbstractButton* b : f.pane.confirmation()->buttons()) {
      if (b->text() == "Remove Account") remove = b;
    }
    QVERIFY(remove);
    remove->click();
    // A removal takes two calls, first the clearing of the daemon's tokens and then the removal of
    // the host. The second is made only once the first is answered.
    QTRY_COMPARE(f.fake.calls().size(), size_t{1});
    QVERIFY(f.fake.Answer(0));
    QTRY_COMPARE(f.fake.calls().size(), size_t{2});
    QVERIFY(f.fake.Answer(1));
    QTRY_VERIFY(!f.model.busy());
    // No event took the host out of the mirror, so its row is still listed. The selection is empty
    // because the pane cleared it after the removal succeeded.
    QVERIFY(!f.pane.selection());
    QVERIFY(!f.pane.remove_button()->isEnabled());
  }

 private:
  // The pane comes last and so is destroyed first, before the model it refers to. The list of
  // opened addresses stands above it because its callback writes there instead of starting a
  // browser.
  struct Fixture {
    DaemonState state{std::chrono::system_clock::now()};
    RecordingCommands fake;
    ForgeKeychain store{"io.mirelot.corvane.test.forge"};
    ForgeTokenSync sync{store, fake};
    FakePauseClock clock;
    AccountsModel model{state, fake, store, sync, clock};
    QStringList opened;
    AccountsPane pane{model, nullptr, [this](const QUrl& url) { opened << url.toString(); }};
  };

  TestHome home_{"corvane-accounts-pane"};
  TestKeyring keyring_;
};

// Widgets need a full QApplication, unlike the model's test, which gets by without a GUI.
QTEST_MAIN(AccountsPaneTest)
#include "accounts_pane_test.moc"
