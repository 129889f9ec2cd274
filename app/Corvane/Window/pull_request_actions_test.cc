// The window's pull-request actions offscreen against the real orvikd on a
// repository with a bare origin: the checkout question and its texts, a
// refused checkout's message, Cancel, and jumping to a workspace.
#include <QDBusConnection>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "app/Corvane/Sheets/creation_daemon_rig.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Window/creation_flows.h"
#include "app/Corvane/Window/main_window_controller.h"
#include "app/Corvane/Window/pull_request_actions.h"
#include "app/Vitrel/Sources/terminal_app.h"

using corvane::sheets::testing::CreationRig;
using corvane::sheets::testing::kDaemonWaitMs;
using corvane::window::CreationFlows;
using corvane::window::MainWindowController;
using corvane::window::PullRequestActions;
namespace v1 = corvane::v1;

// Qt Test runs each private slot as a test of its own. The first builds message boxes without
// showing them and needs no daemon; the second takes one pull request through Cancel and then
// Switch, so its steps depend on their order.
class PullRequestActionsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void QuestionTexts() {
    struct Case {
      std::string project, from, to, text;
    };
    // An empty current branch must read as a detached HEAD, not leave a gap in the sentence. The
    // last row puts a control character in each name: 0x1b, 0x07 and 0x01 must show as U+241B,
    // U+2407 and U+2401, which is 0x2400 plus the code.
    const std::vector<Case> cases = {
        {"app", "main", "feat", "Switch app from main to feat?"},
        {"app", "", "feat", "Switch app from a detached HEAD to feat?"},
        {"a\x1b", "m\x07", "f\x01", "Switch a\u241b from m\u2407 to f\u2401?"},
    };
    for (const Case& c : cases) {
      std::unique_ptr<QMessageBox> box(PullRequestActions::CheckOutQuestion(c.project, c.from, c.to, nullptr));
      QCOMPARE(box->text().toStdString(), c.text);
      QCOMPARE(box->informativeText(), "Nothing is stashed, forced or pushed.");
      QStringList buttons;
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
      QVERIFY(buttons.contains("Switch") && buttons.contains("Cancel"));
    }
  }

  void CheckOutAsksThenReportsTheRefusal() {
    CreationRig rig;
    rig.Start();
    v1::Project project = rig.AddRepo("repo");
    QVERIFY(!project.id().empty());
    QTemporaryDir dir;
    QSettings settings(dir.path() + "/corvane.conf", QSettings::IniFormat);
    settings.setValue(MainWindowController::kWelcomeSeenKey, true);
    corvane::vitrel::TerminalApp::Options t;
    // No connection is registered under this name, so Qt gives a disconnected one and the terminal
    // app gets no session bus through it.
    t.bus = QDBusConnection(QStringLiteral("none"));
    corvane::vitrel::TerminalApp terminal(std::move(t));
    MainWindowController::Options o;
    o.state = &rig.live.state;
    o.commands = &rig.live.commands;
    o.terminal = &terminal;
    o.launcher = corvane::state::PaneLauncher{ORVIK_BIN};
    o.settings = &settings;
    o.beep = [] {};
    // The options carry plain pointers to rig members and locals declared above, so the window
    // must be destroyed before them.
    auto window = std::make_unique<MainWindowController>(std::move(o));
    auto* flows = new CreationFlows(window.get(), &rig.live.state, &rig.live.commands);
    auto* actions = new PullRequestActions(window.get(), flows, &rig.live.state, &rig.live.commands);
    actions->Install();
    window->ShowInFront();

    std::string checkout;
    for (const v1::Workspace& w : rig.live.state.WorkspacesIn(project.id())) {
      if (w.kind() == v1::WORKSPACE_KIND_CHECKOUT) checkout = w.id();
    }
    QVERIFY(!checkout.empty());
    actions->Jump(checkout);
    QCOMPARE(window->SelectedWorkspace(), std::optional<std::string>(checkout));

    // The two branch names differ, so the text expected below proves that the question names the
    // local branch, pr-41, and not feature.
    v1::ProjectPullRequest pr;
    pr.mutable_change_request()->set_number(41);
    pr.mutable_change_request()->set_head_branch("feature");
    pr.set_local_branch("pr-41");
    actions->CheckOut(pr, project.id());
    QTRY_VERIFY(actions->question() != nullptr);
    QCOMPARE(actions->question()->text(), "Switch repo from main to pr-41?");
    for (QAbstractButton* b : actions->question()->buttons())
      if (b->text() == "Cancel") b->click();
    QTRY_VERIFY(actions->question() == nullptr);
    // Cancel has to be silent: the question goes and no alert takes its place.
    QVERIFY(flows->alert() == nullptr);

    // The daemon knows no such pull request: the refusal is shown.
    actions->CheckOut(pr, project.id());
    QTRY_VERIFY(actions->question() != nullptr);
    for (QAbstractButton* b : actions->question()->buttons())
      if (b->text() == "Switch") b->click();
    // The refusal has to come back from the daemon, so this wait gets its own limit instead of the
    // macro's default.
    QTRY_VERIFY_WITH_TIMEOUT(flows->alert() != nullptr, kDaemonWaitMs);
    QCOMPARE(flows->alert()->text(), "Could not check out #41");
    QVERIFY(!flows->alert()->informativeText().isEmpty());
    // The window goes while everything it points to still exists, and the stream stops after it. A
    // failed check returns early, but reverse destruction order still removes the window before
    // the rig.
    window.reset();
    rig.live.stream.Stop();
  }
};

QTEST_MAIN(PullRequestActionsTest)
#include "pull_request_actions_test.moc"
