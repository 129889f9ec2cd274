// The main window's creation flows offscreen against the real orvikd on
// repositories with a bare origin: the new-workspace sheet typed into and
// created from, the window selecting the new worktree and its agent
// starting; quick create (a second one beeps) with a failing setup script
// and its alert; the sheet queue while the window is busy.
#include <google/protobuf/text_format.h>

#include <QComboBox>
#include <QDBusConnection>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "app/Corvane/Settings/system_notification_authorizer.h"
#include "app/Corvane/Sheets/creation_daemon_rig.h"
#include "app/Corvane/Sheets/welcome_sheet.h"
#include "app/Corvane/Sheets/new_workspace_sheet.h"
#include "app/Corvane/Sheets/prompt_attachments.h"
#include "app/Corvane/Window/creation_flows.h"
#include "app/Corvane/Window/main_window_controller.h"
#include "app/Vitrel/Sources/terminal_app.h"

using corvane::sheets::CreationModel;
using corvane::sheets::NewWorkspaceSheet;
using corvane::sheets::PromptAttachments;
using corvane::sheets::testing::CreationRig;
using corvane::sheets::testing::kAgent;
using corvane::sheets::testing::kDaemonWaitMs;
using corvane::window::CreationFlows;
using corvane::window::MainWindowController;
namespace v1 = corvane::v1;

namespace {

// The main window with its creation flows attached, on a rig's live state and commands. It keeps
// pointers into the rig, so a test must declare the rig first: locals go in reverse order, and the
// window is then gone before what it points to.
struct Window {
  explicit Window(CreationRig& rig) {
    settings = std::make_unique<QSettings>(dir.path() + "/corvane.conf", QSettings::IniFormat);
    settings->setValue(MainWindowController::kWelcomeSeenKey, true);
    corvane::vitrel::TerminalApp::Options t;
    // No connection was ever made under this name, so this is a disconnected bus and not the
    // session's.
    t.bus = QDBusConnection(QStringLiteral("none"));
    terminal = std::make_unique<corvane::vitrel::TerminalApp>(std::move(t));
    MainWindowController::Options o;
    o.state = &rig.live.state;
    o.commands = &rig.live.commands;
    o.terminal = terminal.get();
    o.launcher = corvane::state::PaneLauncher{ORVIK_BIN};
    o.settings = settings.get();
    o.beep = [this] { ++beeps; };
    window = std::make_unique<MainWindowController>(std::move(o));
    flows = new CreationFlows(window.get(), &rig.live.state, &rig.live.commands);
    // Adds to the same counter as the window's own beep, so a test sees the sum of both. Both
    // lambdas hold this, so a Window must stay where it was built.
    flows->beep = [this] { ++beeps; };
    window->ShowInFront();
  }
  // The window, and flows with it, goes while the terminal, the settings and the counter its
  // callbacks write to are all still alive.
  ~Window() { window.reset(); }

  // Null when no sheet is up, and also when the sheet that is up holds something else, such as the
  // welcome sheet.
  NewWorkspaceSheet* Sheet() const {
    QDialog* d = flows->sheets().sheet();
    return d ? d->findChild<NewWorkspaceSheet*>() : nullptr;
  }
  // Returns a copy, which stays valid when the mirror changes later. With two workspaces of one
  // name, the first in map order is taken.
  std::optional<v1::Workspace> Named(CreationRig& rig, const std::string& name) const {
    for (const auto& [id, w] : rig.live.state.workspaces())
      if (w.name() == name) return w;
    return std::nullopt;
  }

  QTemporaryDir dir;
  std::unique_ptr<QSettings> settings;
  std::unique_ptr<corvane::vitrel::TerminalApp> terminal;
  std::unique_ptr<MainWindowController> window;
  CreationFlows* flows = nullptr;
  int beeps = 0;
};

// Makes text the setup script of the project "repo", which must have been added already. A failed
// QVERIFY returns from this helper only: the calling test is marked as failed but runs on.
void SetSetup(CreationRig& rig, const QByteArray& text) {
  const QString script = rig.live.home.Path() + "/setup.sh";
  QFile f(script);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(text);
  // Closing writes out the buffered text; the command below is given only the path.
  f.close();
  auto ran = rig.live.home.Orvik({"project", "config", "repo", "--setup-file", script});
  QVERIFY2(ran.code == 0, ran.err.constData());
}

}  // namespace

// Each test that needs a window builds its own rig and Window, so they share no state or
// selection. The two that create workspaces also start the rig, and stop its stream at their end.
class CreationFlowsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void TitlesAndOutput() {
    auto w = [](const char* text) {
      v1::Workspace out;
      google::protobuf::TextFormat::ParseFromString(text, &out);
      return out;
    };
    // The title wins. Without one, a checkout goes by its branch, or by its name if it has no
    // branch; a workspace of no stated kind goes by its name even when it has a branch.
    QCOMPARE(CreationFlows::SetupFailedTitle(w(R"(name: "n" title: "T")")), QString("Setup failed in T"));
    QCOMPARE(CreationFlows::SetupFailedTitle(w(R"(name: "n" branch: "b" kind: WORKSPACE_KIND_CHECKOUT)")),
             QString("Setup failed in b"));
    QCOMPARE(CreationFlows::SetupFailedTitle(w(R"(name: "n" kind: WORKSPACE_KIND_CHECKOUT)")),
             QString("Setup failed in n"));
    QCOMPARE(CreationFlows::SetupFailedTitle(w(R"(name: "n" branch: "b")")), QString("Setup failed in n"));
    // 2500 characters in all. The last 2000 are the 1999 b's and the escape character, which is
    // shown as the single symbol U+241B, so the length stays 2000 and no a is left.
    std::string output = std::string(500, 'a') + std::string(1999, 'b') + "\x1b";
    QString shown = CreationFlows::SetupOutputShown(output);
    QCOMPARE(shown.size(), 2000);
    QVERIFY(shown.startsWith("bbb"));
    QVERIFY(shown.endsWith(QChar(0x241B)));
    // An emoji at the cut stays whole: two UTF-16 units, one character.
    shown = CreationFlows::SetupOutputShown("aaa\xF0\x9F\x98\x80" + std::string(1999, 'b'));
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape before it.
    QVERIFY(shown.startsWith(QString::fromUtf8("\xF0\x9F\x98\x80" "b")));
    QCOMPARE(shown.size(), 2001);
  }

  void EscapeOnTheWelcomeSheetSetsWelcomeSeen() {
    CreationRig rig;
    Window win(rig);
    // Window's constructor set this key to true. Without removing it, the check at the end would
    // pass even if Escape stored nothing.
    win.settings->remove(MainWindowController::kWelcomeSeenKey);
    corvane::settings::SystemNotificationAuthorizer authorizer;
    corvane::settings::NotificationsModel notifications(&authorizer);
    win.flows->PresentWelcome(&notifications, win.settings.get());
    QDialog* dialog = win.flows->sheets().sheet();
    QVERIFY(dialog);
    auto* sheet = dialog->findChild<corvane::sheets::WelcomeSheet*>();
    QVERIFY(sheet);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(sheet->continue_button(), Qt::Key_Escape);
    QTRY_VERIFY(win.flows->sheets().sheet() == nullptr);
    QCOMPARE(win.settings->value(MainWindowController::kWelcomeSeenKey).toBool(), true);
  }

  void TheSheetCreatesAndTheWindowFollows() {
    CreationRig rig;
    rig.Start();
    v1::Project project = rig.AddRepo("repo");
    QVERIFY(!project.id().empty());
    Window win(rig);
    // Passing false leaves a quick create possible, so this also checks that a freshly added
    // project gets the sheet.
    win.flows->NewWorkspace(project.id(), false);
    NewWorkspaceSheet* sheet = win.Sheet();
    QVERIFY(sheet);
    QCOMPARE(win.flows->sheets().sheet()->windowModality(), Qt::WindowModal);
    QTRY_VERIFY_WITH_TIMEOUT(sheet->model()->loaded(), kDaemonWaitMs);
    QVERIFY(!sheet->name_field()->text().isEmpty());
    // A second New Workspace while the sheet is up does nothing.
    win.flows->NewWorkspace(project.id(), true);
    QCOMPARE(win.Sheet(), sheet);

    // Typing replaces the suggested name only when it is selected; otherwise "feat" would be added
    // to it and the search for a workspace of that name would fail.
    sheet->name_field()->selectAll();
    QTest::keyClicks(sheet->name_field(), "feat");
    // The form changed: no answer for it until the pause has passed.
    QVERIFY(sheet->model()->preview_version() != sheet->model()->form_version());
    int agent = sheet->agent_picker()->findData(QString(kAgent));
    QVERIFY(agent >= 0);
    sheet->agent_picker()->setCurrentIndex(agent);
    // QComboBox sends activated only for a choice made by the user, not for setCurrentIndex, so
    // the test sends it itself.
    Q_EMIT sheet->agent_picker()->activated(agent);
    QTest::keyClicks(sheet->composer()->editor(), "fix the tests");
    // The click below happens once and is not retried, so the form has to be ready before it.
    QTRY_VERIFY_WITH_TIMEOUT(sheet->model()->CanCreate(), kDaemonWaitMs);
    // Shared ownership keeps the model readable after its sheet has closed, while the creation
    // runs on.
    std::shared_ptr<CreationModel> model = sheet->model();
    sheet->create_button()->click();
    QTRY_VERIFY(win.flows->sheets().sheet() == nullptr);

    // The worktree shows up and is selected; its agent runs.
    QTRY_VERIFY_WITH_TIMEOUT(win.Named(rig, "feat").has_value(), kDaemonWaitMs);
    std::string id = win.Named(rig, "feat")->id();
    QTRY_COMPARE_WITH_TIMEOUT(win.window->SelectedWorkspace(), std::optional<std::string>(id), kDaemonWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.AgentRan().isEmpty(), kDaemonWaitMs);
    QVERIFY2(rig.AgentRan().contains("fix the tests"), qPrintable(rig.AgentRan()));
    QTRY_VERIFY_WITH_TIMEOUT(!model->running(), kDaemonWaitMs);
    // Checked only after the model has stopped running: before that, a missing alert could just
    // mean that the outcome was not in yet.
    QVERIFY(win.flows->alert() == nullptr);
    rig.live.stream.Stop();
  }

  void QuickCreateAlertsAndTheQueue() {
    CreationRig rig;
    rig.Start();
    v1::Project project = rig.AddRepo("repo");
    QVERIFY(!project.id().empty());
    // One line goes to standard output and one to standard error, so the checks below show that
    // the alert carries both. The non-zero exit makes the setup fail.
    SetSetup(rig, "echo building\necho 'no compiler' >&2\nexit 3\n");
    Window win(rig);

    // No events are processed between the two calls, so the first creation is still under way when
    // the second is asked for, and that one only beeps.
    win.flows->QuickCreate(project, std::nullopt);
    win.flows->QuickCreate(project, std::nullopt);
    QCOMPARE(win.beeps, 1);
    QVERIFY(win.flows->quick_creating().count(project.id()) == 1);
    QTRY_VERIFY_WITH_TIMEOUT(win.flows->alert() != nullptr, kDaemonWaitMs);
    QMessageBox* alert = win.flows->alert();
    QVERIFY(alert->text().startsWith("Setup failed in "));
    QVERIFY2(alert->informativeText().contains("building"), qPrintable(alert->informativeText()));
    QVERIFY(alert->informativeText().contains("no compiler"));
    QStringList buttons;
    for (QAbstractButton* b : alert->buttons()) buttons << b->text();
    // Sorted so that the comparison does not depend on the order in which the box lists its
    // buttons.
    buttons.sort();
    QCOMPARE(buttons, QStringList({"Edit Setup Script…", "OK", "Run Setup Again"}));
    // The project leaves the set before the alert is answered, so an open alert does not count as
    // a running quick create.
    QVERIFY(win.flows->quick_creating().empty());
    QVERIFY(!win.window->WindowFree());

    // A sheet asked for while the alert is up waits, then comes at its end.
    auto model = std::make_shared<CreationModel>(project, rig.Workspaces(project.id()),
                                                 std::make_shared<PromptAttachments>(&rig.live.commands));
    win.flows->PresentWhenFree(model);
    QCOMPARE(win.flows->waiting(), size_t(1));
    // Run Setup Again fails again: the alert comes back.
    for (QAbstractButton* b : alert->buttons())
      if (b->text() == "Run Setup Again") b->click();
    // Being non-null is not enough, since the first alert may still be there; the second run has
    // to bring a different box.
    QTRY_VERIFY_WITH_TIMEOUT(win.flows->alert() != nullptr && win.flows->alert() != alert, kDaemonWaitMs);
    // The queued sheet came up at the first end; the second alert stays.
    QTRY_VERIFY(win.Sheet() != nullptr);
    // The very same model object comes out of the queue, so whatever its form held while waiting
    // is kept.
    QCOMPARE(win.Sheet()->model(), model);
    QCOMPARE(win.flows->waiting(), size_t(0));
    for (QAbstractButton* b : win.flows->alert()->buttons())
      if (b->text() == "OK") b->click();
    QTRY_VERIFY(win.flows->alert() == nullptr);
    // Answering the alert must have left the sheet open, as it is used here without a null check.
    win.Sheet()->cancel_button()->click();
    QTRY_VERIFY(win.flows->sheets().sheet() == nullptr);
    rig.live.stream.Stop();
  }
};

// The Q_OBJECT class stands in a .cc file, so the moc output has to be included after it; without
// that its meta-object is undefined and the test does not link.
QTEST_MAIN(CreationFlowsTest)
#include "creation_flows_test.moc"
