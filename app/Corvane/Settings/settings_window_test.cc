// SettingsWindow offscreen: the tabs per channel, selecting by section,
// the height that follows the shown pane (one resize per turn, none for a
// hidden pane, the top edge kept), the hosted Daemon pane and its kill
// alert. The mirror is fed by hand; no daemon runs.
#include "app/Corvane/Settings/settings_window.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "app/Corvane/Settings/system_notification_authorizer.h"
#include "app/OrvikClient/Sources/event_stream.h"

using namespace corvane::settings;
using corvane::orvikclient::StreamUpdate;
using corvane::state::DaemonCommands;
using corvane::state::DaemonError;
using corvane::state::DaemonState;
namespace errs = corvane::errs;
namespace v1 = corvane::v1;

namespace {

constexpr int kWaitMs = 30000;

// Everything a window needs, with commands that are never connected.
struct Rig {
  explicit Rig(std::string channel, SettingsWindow::MakeDaemonPane make_daemon = {}) {
    state.Apply(StreamUpdate::Snapshot(v1::Snapshot()));
    SettingsWindow::Parts parts;
    parts.state = &state;
    parts.commands = commands;
    parts.channel = channel;
    parts.updater = &updater;
    parts.token_sync = &sync;
    parts.authorizer = &authorizer;
    parts.daemon_version = &version;
    parts.places = {"/nonexistent-home", "/nonexistent-home/.config"};
    parts.open_url = [](const QUrl&) {};
    parts.open_file = [](const std::string&) {};
    parts.make_daemon_pane = std::move(make_daemon);
    window = std::make_unique<SettingsWindow>(std::move(parts));
  }

  DaemonState state{std::chrono::system_clock::now()};
  DaemonCommands commands{[]() -> errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
    return DaemonError{DaemonError::Kind::kNotConnected, {}}.ToError();
  }};
  corvane::updates::Updater updater{"stable"};
  ForgeKeychain keychain{ForgeKeychain::DefaultService()};
  ForgeTokenSync sync{keychain, commands};
  SystemNotificationAuthorizer authorizer;
  DaemonVersionWatch version{&state, [this] { return commands.Status(); }};
  std::unique_ptr<SettingsWindow> window;
};

// A Daemon pane whose height the test sets: a label of n lines.
struct GrowingPane {
  QLabel* label = nullptr;
  SettingsWindow::ConfirmKill confirm;
  SettingsWindow::MakeDaemonPane Maker() {
    return [this](QWidget* parent, SettingsWindow::ConfirmKill c) {
      confirm = std::move(c);
      auto* pane = new QWidget(parent);
      pane->setFixedWidth(560);
      auto* column = new QVBoxLayout(pane);
      label = new QLabel(QStringLiteral("one"), pane);
      column->addWidget(label);
      return pane;
    };
  }
  void Lines(int n) {
    QStringList lines;
    for (int i = 0; i < n; ++i) lines << QStringLiteral("line");
    label->setText(lines.join('\n'));
  }
};

// Runs the event loop's pending work several turns deep: layout requests
// post further layout requests, and fits are queued behind them.
void Drain() {
  for (int i = 0; i < 8; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

}  // namespace

class SettingsWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Six tabs on stable, seven on dev with Daemon last; a section that
  // has no tab leaves the selection and still shows the window.
  void TabsPerChannel() {
    const QStringList stable = {"General", "Accounts", "Notifications", "Usage", "Terminal", "Updates"};
    Rig release("stable");
    QCOMPARE(release.window->Tabs(), stable);
    QCOMPARE(release.window->toolbar()->actions().size(), 6);
    QCOMPARE(release.window->pane(SettingsSection::kDaemon), nullptr);
    release.window->Present(SettingsSection::kTerminal);
    QCOMPARE(release.window->SelectedTab(), QString("Terminal"));
    release.window->Present(SettingsSection::kDaemon);
    QCOMPARE(release.window->SelectedTab(), QString("Terminal"));
    QVERIFY(release.window->isVisible());
    QCOMPARE(release.window->windowTitle(), QString("Terminal"));

    GrowingPane daemon;
    Rig dev("dev", daemon.Maker());
    QCOMPARE(dev.window->Tabs(), stable + QStringList{"Daemon"});
    QVERIFY(daemon.label != nullptr);
    QCOMPARE(dev.window->pane(SettingsSection::kDaemon), daemon.label->parentWidget());
    QCOMPARE(dev.window->SelectedTab(), QString("General"));
    // Clicking a tab's button selects it.
    dev.window->Present();
    dev.window->toolbar()->actions().last()->trigger();
    QCOMPARE(dev.window->SelectedTab(), QString("Daemon"));
    QVERIFY(dev.window->pane(SettingsSection::kDaemon)->isVisible());
    QVERIFY(!dev.window->pane(SettingsSection::kGeneral)->isVisible());
    QVERIFY(dev.window->toolbar()->actions().last()->isChecked());
  }

  // The window is 560 wide and as tall as toolbar and pane; the pane
  // growing grows the window downwards, its top edge in place; two
  // changes in one turn resize once; a hidden pane's change resizes
  // nothing.
  void HeightFollowsTheShownPane() {
    GrowingPane daemon;
    Rig rig("dev", daemon.Maker());
    SettingsWindow& w = *rig.window;
    w.Present(SettingsSection::kDaemon);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE_WITH_TIMEOUT(w.height(), w.toolbar()->sizeHint().height() + daemon.label->parentWidget()->sizeHint().height(),
                              kWaitMs);
    QCOMPARE(w.width(), 560);
    w.move(100, 200);
    QApplication::processEvents();
    int top = w.geometry().top();
    int before = w.height();
    int fits = w.fits();

    daemon.Lines(3);
    daemon.Lines(8);
    QTRY_VERIFY_WITH_TIMEOUT(w.height() > before, kWaitMs);
    Drain();  // a second resize would come within these turns
    QCOMPARE(w.fits(), fits + 1);
    QCOMPARE(w.geometry().top(), top);
    QCOMPARE(w.height(), w.toolbar()->sizeHint().height() + daemon.label->parentWidget()->sizeHint().height());

    // A tab change fits to the new pane.
    w.Present(SettingsSection::kGeneral);
    QTRY_COMPARE_WITH_TIMEOUT(w.height(), w.toolbar()->sizeHint().height() +
                                              w.pane(SettingsSection::kGeneral)->heightForWidth(560),
                              kWaitMs);
    QCOMPARE(w.geometry().top(), top);
    int general = w.height();
    fits = w.fits();
    daemon.Lines(20);
    Drain();
    QCOMPARE(w.fits(), fits);
    QCOMPARE(w.height(), general);
  }

  // The kill alert is window-modal on the settings window; "Cancel" gives
  // false, "Kill" true.
  void KillConfirmation() {
    GrowingPane daemon;
    Rig rig("dev", daemon.Maker());
    rig.window->Present(SettingsSection::kDaemon);
    for (bool kill : {false, true}) {
      QFuture<bool> answer = daemon.confirm();
      QMessageBox* alert = rig.window->kill_alert();
      QVERIFY(alert != nullptr);
      QCOMPARE(alert->text(), QString("Kill orvikd?"));
      QCOMPARE(alert->informativeText(), QString("Sessions keep running. The app reconnects once orvikd is started again."));
      QCOMPARE(alert->windowModality(), Qt::WindowModal);
      QCOMPARE(alert->parentWidget(), rig.window.get());
      QCOMPARE(alert->defaultButton()->text(), QString("Kill"));
      for (QAbstractButton* b : alert->buttons()) {
        if (b->text() == (kill ? "Kill" : "Cancel")) b->click();
      }
      QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), kWaitMs);
      QCOMPARE(answer.result(), kill);
    }
    // Asked after the window has gone: no.
    rig.window.reset();
    QFuture<bool> late = daemon.confirm();
    QVERIFY(late.isFinished());
    QCOMPARE(late.result(), false);
  }
};

QTEST_MAIN(SettingsWindowTest)
#include "settings_window_test.moc"
