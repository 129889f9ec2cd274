// The session surface offscreen with real children in its terminal: the
// find bar over what the child printed, the status bar of an exit and of
// uploads, and the dead pane under each policy with its wait on a fake
// clock.
#include "app/Corvane/Panes/session_surface.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>

#include "app/Corvane/State/dead_pane_model.h"
#include "app/OrvikClient/Sources/fake_pause_clock.h"
#include "app/Vitrel/Core/config_layers.h"
#include "app/Vitrel/Sources/terminal_app.h"

using corvane::orvikclient::FakePauseClock;
using corvane::panes::DeadPaneView;
using corvane::panes::SessionSurface;
using corvane::state::DeadPaneModel;
using corvane::state::DeadPanePolicy;
using corvane::vitrel::LoadedConfig;
using corvane::vitrel::LoadOptions;
using corvane::vitrel::TerminalApp;
using corvane::vitrel::TerminalConfig;
using corvane::vitrel::TerminalLaunch;
using corvane::vitrel::TerminalSurfaceView;
namespace v1 = corvane::v1;

namespace {

constexpr int kPadLeft = 3, kPadTop = 4;
// The selected match, when the configuration has no colour for it.
const QColor kSelectedMatch(0xff, 0x87, 0x00);
const QColor kNoMatchRed(0xff, 0x3b, 0x30);
constexpr int kWait = 10000;

std::unique_ptr<TerminalApp> App() {
  TerminalApp::Options o;
  o.theme_enabled = false;
  o.bus = QDBusConnection(QStringLiteral("none"));
  o.load = [](const LoadOptions&) -> corvane::errs::Result<LoadedConfig> {
    TerminalConfig c;
    c.padding = {kPadLeft, 5, kPadTop, 6};
    return LoadedConfig{c, {}};
  };
  return std::make_unique<TerminalApp>(std::move(o));
}

TerminalLaunch Sh(const std::string& script) { return TerminalLaunch{"/bin/sh", {"-c", script}, {}, ""}; }

// The colour near the top left corner of a cell of the terminal.
QColor CellCorner(TerminalSurfaceView* view, int row, int col) {
  QImage image = view->grab().toImage();
  QSize cell = view->CellSize();
  QPoint at(kPadLeft + col * cell.width() + 1, kPadTop + row * cell.height() + 1);
  return image.pixelColor(at * image.devicePixelRatio());
}

v1::Session Ended(int status, int end_reason, int role, const std::string& agent_session = "") {
  v1::Session s;
  s.set_id("s1");
  s.set_status(static_cast<v1::SessionStatus>(status));
  s.set_end_reason(static_cast<v1::SessionEndReason>(end_reason));
  s.set_role(static_cast<v1::SessionRole>(role));
  s.set_agent_kind(role == v1::SESSION_ROLE_AGENT ? "claude" : "");
  s.set_agent_session_id(agent_session);
  s.set_exit_code(1);
  return s;
}

// What the buttons of a surface's callbacks were pressed.
struct Presses {
  int resume = 0, new_shell = 0, close_tab = 0;
  void Wire(SessionSurface& s) {
    s.on_resume = [this] { ++resume; };
    s.on_new_shell = [this] { ++new_shell; };
    s.on_close_tab = [this] { ++close_tab; };
  }
};

}  // namespace

class SessionSurfaceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { app_ = App(); QVERIFY(app_->config().has_value()); }
  void cleanupTestCase() { app_.reset(); }

  // The bar finds what the child printed and counts it; Return and
  // Shift+Return move the selection, which the terminal draws; a needle
  // without a match reads "0/0" in red; Escape closes it and the terminal
  // has the keyboard again.
  void FindsWhatTheChildPrinted() {
    auto* view = new TerminalSurfaceView(app_.get(), Sh("printf 'apple\\nbanana apple\\ncherry\\napple pie\\n'; exec cat"));
    SessionSurface s("t1", "s1", view, nullptr);
    s.resize(640, 300);
    s.show();
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    auto* panel = s.find_panel();
    QVERIFY(panel->isHidden());

    s.Find();
    QVERIFY(panel->isVisible());
    QVERIFY(panel->HasFocus());
    QCOMPARE(panel->geometry(), QRect(640 - 14 - 300, 0, 300, 34));
    QVERIFY(panel->counter()->isHidden());
    QVERIFY(!panel->next_button()->isEnabled());

    QTest::keyClicks(panel->field(), "apple");
    // The newest match is selected first, on the last line.
    QTRY_COMPARE_WITH_TIMEOUT(panel->counter()->text(), QStringLiteral("1/3"), kWait);
    QVERIFY(panel->next_button()->isEnabled() && panel->previous_button()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(CellCorner(view, 3, 0), kSelectedMatch, kWait);

    QTest::keyClick(panel->field(), Qt::Key_Return);
    QCOMPARE(panel->counter()->text(), QStringLiteral("2/3"));
    QTRY_COMPARE_WITH_TIMEOUT(CellCorner(view, 1, 7), kSelectedMatch, kWait);
    QTest::keyClick(panel->field(), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(panel->counter()->text(), QStringLiteral("1/3"));
    QTest::keyClick(panel->field(), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(panel->counter()->text(), QStringLiteral("3/3"));
    QTest::mouseClick(panel->next_button(), Qt::LeftButton);
    QCOMPARE(panel->counter()->text(), QStringLiteral("1/3"));

    QTest::keyClicks(panel->field(), "z");
    QCOMPARE(panel->counter()->text(), QStringLiteral("0/0"));
    QCOMPARE(panel->counter()->palette().color(QPalette::WindowText), kNoMatchRed);
    QVERIFY(!panel->next_button()->isEnabled() && !panel->previous_button()->isEnabled());
    QCOMPARE(view->search()->State().needle, std::string("applez"));

    QTest::keyClick(panel->field(), Qt::Key_Escape);
    QVERIFY(!view->search()->State().active);
    QVERIFY(panel->isHidden());
    QTRY_VERIFY(view->hasFocus());
  }

  // Find while the search is open takes the keyboard back into the field
  // with its text selected; an ended search while the keyboard is
  // elsewhere leaves it there.
  void FindAgainSelectsTheField() {
    auto* view = new TerminalSurfaceView(app_.get(), Sh("echo ready; exec cat"));
    SessionSurface s("t1", "s1", view, nullptr);
    s.resize(400, 200);
    s.show();
    s.Find();
    auto* panel = s.find_panel();
    QTRY_VERIFY(panel->HasFocus());
    QTest::keyClicks(panel->field(), "rea");
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    // A later report does not take the keyboard from the terminal.
    view->search()->SetSearchNeedle("read");
    QVERIFY(view->hasFocus());
    QCOMPARE(panel->field()->text(), QStringLiteral("read"));

    s.Find();
    QTRY_VERIFY(panel->HasFocus());
    QCOMPARE(panel->field()->selectedText(), QStringLiteral("read"));

    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    s.Find();
    QTRY_VERIFY(panel->HasFocus());
    auto* other = new QLineEdit(&s);
    other->show();
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    view->search()->EndSearch();
    QVERIFY(panel->isHidden());
    QVERIFY(other->hasFocus());
  }

  // The program exits while an upload runs: "Attaching files…" without
  // buttons until the upload ends, then "Session ended" with both; the
  // count never goes below zero, and the buttons reach the owner.
  void ExitShowsSessionEnded() {
    auto* view = new TerminalSurfaceView(app_.get(), Sh("read line; exit 3"));
    SessionSurface s("t1", "s1", view, nullptr);
    Presses presses;
    presses.Wire(s);
    s.resize(400, 200);
    s.show();
    QVERIFY(s.bar()->isHidden());

    s.BeginAttach();
    s.BeginAttach();
    s.EndAttach();
    QCOMPARE(s.attaching(), 1);
    QVERIFY(s.bar()->isVisible());
    QCOMPARE(s.message()->text(), QStringLiteral("Attaching files\u2026"));
    QVERIFY(s.close_tab_button()->isHidden() && s.new_shell_button()->isHidden());

    QTRY_VERIFY_WITH_TIMEOUT(view->surface()->Send("\r"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(s.has_exited(), kWait);
    QCOMPARE(s.message()->text(), QStringLiteral("Attaching files\u2026"));
    QVERIFY(s.close_tab_button()->isHidden());

    s.EndAttach();
    s.EndAttach();
    QCOMPARE(s.attaching(), 0);
    QCOMPARE(s.message()->text(), QStringLiteral("Session ended"));
    QVERIFY(s.close_tab_button()->isVisible() && s.new_shell_button()->isVisible());
    QCOMPARE(s.bar()->geometry().bottom(), s.height() - 1);
    // The last screen stays readable under the bar.
    QVERIFY(view->isVisible());

    s.BeginAttach();
    QCOMPARE(s.message()->text(), QStringLiteral("Attaching files\u2026"));
    s.EndAttach();
    QTest::mouseClick(s.close_tab_button(), Qt::LeftButton);
    QTest::mouseClick(s.new_shell_button(), Qt::LeftButton);
    QCOMPARE(presses.close_tab, 1);
    QCOMPARE(presses.new_shell, 1);
    QCOMPARE(presses.resume, 0);
  }

  void AttachingAloneHidesAgain() {
    auto* view = new TerminalSurfaceView(app_.get(), Sh("exec cat"));
    SessionSurface s("t1", "s1", view, nullptr);
    s.show();
    s.EndAttach();
    QCOMPARE(s.attaching(), 0);
    QVERIFY(s.bar()->isHidden());
    s.BeginAttach();
    QVERIFY(s.bar()->isVisible());
    s.EndAttach();
    QVERIFY(s.bar()->isHidden());
  }

  // Close ends the search, hangs up the child once, leaves the parent
  // and goes.
  void CloseOnce() {
    QWidget pane;
    auto* view = new TerminalSurfaceView(app_.get(), Sh("exec cat"));
    QPointer<SessionSurface> s = new SessionSurface("t1", "s1", view, nullptr, &pane);
    pane.show();
    s->Find();
    QVERIFY(s->find_panel()->isVisible());
    s->Close();
    QVERIFY(s->is_closed());
    QVERIFY(s->parent() == nullptr);
    QVERIFY(view->surface()->Closed());
    QVERIFY(view->search() == nullptr);
    s->Close();
    s->Find();
    QTRY_VERIFY(s.isNull());
  }

  // The dead pane under each policy: what shows, which button is the
  // prominent one, and what Return presses.
  void DeadPane_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("agentSession");
    QTest::addColumn<int>("policy");
    QTest::addColumn<bool>("waits");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("resume");
    QTest::addColumn<QString>("returnPresses");
    const int exited = v1::SESSION_STATUS_EXITED, lost = v1::SESSION_STATUS_LOST;
    const int restart = v1::SESSION_END_REASON_RESTART, vanished = v1::SESSION_END_REASON_VANISHED;
    const int agent = v1::SESSION_ROLE_AGENT, shell = v1::SESSION_ROLE_SHELL, server = v1::SESSION_ROLE_SERVER;
    const int on_open = int(DeadPanePolicy::kOnOpen), ask = int(DeadPanePolicy::kAsk), never = int(DeadPanePolicy::kNever);
    const QString restarted = QStringLiteral("Ended when you logged out or the computer restarted");
    QTest::newRow("shell exited 1") << exited << 0 << shell << "" << on_open << false << "Exited with code 1"
                                    << "Restart shell" << "resume";
    QTest::newRow("restart, on open") << lost << restart << agent << "abc" << on_open << true << restarted
                                      << "Resume claude" << "resume";
    QTest::newRow("restart, ask") << lost << restart << agent << "abc" << ask << false << restarted
                                  << "Resume claude" << "resume";
    QTest::newRow("restart, never") << lost << restart << agent << "abc" << never << false << restarted << ""
                                    << "new shell";
    QTest::newRow("restart server") << lost << restart << server << "" << on_open << false << restarted
                                    << "Run again" << "resume";
    QTest::newRow("vanished, never") << lost << vanished << agent << "" << never << false
                                     << "This session stopped unexpectedly" << "Start claude again" << "resume";
  }
  void DeadPane() {
    QFETCH(int, status);
    QFETCH(int, reason);
    QFETCH(int, role);
    QFETCH(QString, agentSession);
    QFETCH(int, policy);
    QFETCH(bool, waits);
    QFETCH(QString, text);
    QFETCH(QString, resume);
    QFETCH(QString, returnPresses);
    FakePauseClock clock;
    auto model = std::make_unique<DeadPaneModel>(Ended(status, reason, role, agentSession.toStdString()),
                                                 static_cast<DeadPanePolicy>(policy), &clock);
    SessionSurface s("t1", "s1", nullptr, std::move(model));
    Presses presses;
    presses.Wire(s);
    s.resize(500, 300);
    s.show();
    DeadPaneView* pane = s.dead_view();
    QVERIFY(pane != nullptr && s.terminal() == nullptr);
    s.Focus();
    QTRY_VERIFY(pane->hasFocus());
    // No search on a dead pane.
    s.Find();
    QVERIFY(s.find_panel()->isHidden());

    if (waits) {
      QVERIFY(pane->waiting()->isVisible());
      QVERIFY(pane->ended()->isHidden());
      QCOMPARE(pane->accessibleName(), QStringLiteral("Resuming session"));
      QTest::keyClick(pane, Qt::Key_Return);
      QCOMPARE(presses.resume + presses.new_shell, 0);
      QVERIFY(clock.Fire(DeadPaneModel::kGrace));
    }
    QVERIFY(pane->waiting()->isHidden());
    QVERIFY(pane->ended()->isVisible());
    QCOMPARE(pane->reason_label()->text(), text);
    QCOMPARE(pane->accessibleName(), QStringLiteral("Ended session. ") + text);
    QCOMPARE(pane->resume_button()->isVisible(), !resume.isEmpty());
    if (!resume.isEmpty()) QCOMPARE(pane->resume_button()->text(), resume);
    QCOMPARE(pane->resume_button()->isDefault(), !resume.isEmpty());
    QCOMPARE(pane->new_shell_button()->isDefault(), resume.isEmpty());
    QVERIFY(pane->close_tab_button()->isVisible());

    QTest::keyClick(pane, Qt::Key_Return);
    QTest::keyClick(pane, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(presses.resume, returnPresses == "resume" ? 2 : 0);
    QCOMPARE(presses.new_shell, returnPresses == "new shell" ? 2 : 0);
    QTest::mouseClick(pane->close_tab_button(), Qt::LeftButton);
    QTest::mouseClick(pane->new_shell_button(), Qt::LeftButton);
    QCOMPARE(presses.close_tab, 1);
    QCOMPARE(presses.new_shell, returnPresses == "new shell" ? 3 : 1);
    // The buttons leave the keyboard with the pane.
    QVERIFY(pane->hasFocus());
  }

  // The user's resume shows "Resuming…" while it runs; a failure after
  // the grace ran out returns to the ended state.
  void ResumeWaitsWhileRestoring() {
    FakePauseClock clock;
    auto model = std::make_unique<DeadPaneModel>(
        Ended(v1::SESSION_STATUS_LOST, v1::SESSION_END_REASON_RESTART, v1::SESSION_ROLE_AGENT, "abc"),
        DeadPanePolicy::kOnOpen, &clock);
    DeadPaneModel* m = model.get();
    SessionSurface s("t1", "s1", nullptr, std::move(model));
    Presses presses;
    presses.Wire(s);
    s.show();
    QVERIFY(clock.Fire());
    QTest::mouseClick(s.dead_view()->resume_button(), Qt::LeftButton);
    QCOMPARE(presses.resume, 1);
    m->BeginRestore();
    QVERIFY(s.dead_view()->waiting()->isVisible());
    QVERIFY(s.dead_view()->ended()->isHidden());
    m->RestoreFailed();
    QVERIFY(s.dead_view()->waiting()->isHidden());
    QCOMPARE(s.dead_view()->resume_button()->text(), QStringLiteral("Resume claude"));
    QVERIFY(clock.PendingLengths().empty());
  }

  // A name from the daemon makes no mnemonic of its ampersand.
  void ResumeLabelIsPlain() {
    FakePauseClock clock;
    v1::Session session = Ended(v1::SESSION_STATUS_EXITED, 0, v1::SESSION_ROLE_AGENT, "abc");
    session.set_agent_kind("a&b");
    DeadPaneModel model(session, DeadPanePolicy::kOnOpen, &clock);
    DeadPaneView pane(&model);
    QCOMPARE(pane.resume_button()->text(), QStringLiteral("Resume a&&b"));
  }

 private:
  std::unique_ptr<TerminalApp> app_;
};

QTEST_MAIN(SessionSurfaceTest)
#include "session_surface_test.moc"
