// The sidebar's actions against the real daemon and real git repositories
// in a home of its own; the alerts are answered by a recorder.
#include "app/Corvane/Sidebar/sidebar_actions.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_fixture.h"
#include "app/Corvane/Sidebar/sidebar_model.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/OrvikClient/Sources/build_facts.h"
#include "app/OrvikClient/Sources/daemon_launcher.h"
#include "app/OrvikClient/Sources/event_stream.h"
#include "app/OrvikClient/Tests/test_home.h"

using corvane::sidebar::ActionSeams;
using corvane::sidebar::Alert;
using corvane::sidebar::SidebarActions;
using corvane::sidebar::SidebarController;
using orvikclient_test::TestHome;
namespace orvikclient = corvane::orvikclient;
namespace state = corvane::state;
namespace v1 = corvane::v1;
namespace errs = corvane::errs;
using std::chrono::seconds;

namespace {

// An upper limit for each wait, not a delay: the QTRY macros go on as soon as their condition
// holds.
constexpr int kWaitMs = 60000;

// Shows nothing: keeps each alert and presses the next scripted button.
struct AlertRecorder {
  std::vector<Alert> shown;
  // Indexes of the buttons to press, used up from the front; when none are left the answer is -1,
  // like a dismissed alert.
  std::vector<int> answers;
  int beeps = 0;
  std::vector<std::string> copied;
  std::vector<corvane::sidebar::TitlePrompt> prompts;
  std::vector<std::optional<std::string>> titles;   // answers to the rename prompt
  std::optional<std::string> folder;                 // the folder chooser's answer
  // The closures keep a pointer to this recorder, so it must outlive the actions that use them.
  // Their futures are ready at once, so a scripted answer is acted on without a wait for the event
  // loop.
  ActionSeams Seams() {
    ActionSeams seams;
    seams.present = [this](const Alert& alert) {
      shown.push_back(alert);
      int button = answers.empty() ? -1 : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      return QtFuture::makeReadyFuture(button);
    };
    seams.busy = [] { return false; };
    seams.beep = [this] { ++beeps; };
    seams.copy = [this](const std::string& text) { copied.push_back(text); };
    seams.ask_title = [this](const corvane::sidebar::TitlePrompt& prompt) {
      prompts.push_back(prompt);
      // With no title scripted the answer stays none, which Rename takes as cancelled.
      std::optional<std::string> title;
      if (!titles.empty()) {
        title = titles.front();
        titles.erase(titles.begin());
      }
      return QtFuture::makeReadyFuture(title);
    };
    seams.choose_folder = [this] { return QtFuture::makeReadyFuture(folder); };
    return seams;
  }
};

// Searches by name, not by the title shown, and gives null when there is none. The result points
// into the mirror, which later events change, so the tests copy a workspace they want to keep.
const v1::Workspace* Named(const state::DaemonState& mirror, const std::string& name) {
  for (const auto& [id, w] : mirror.workspaces()) {
    if (w.name() == name) return &w;
  }
  return nullptr;
}

}  // namespace

// One test runs against a live daemon; the other has no connection at all and checks only what is
// told and asked.
class SidebarActionsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // One long scenario whose parts build on each other: the workspace archived first later blocks
  // the removal of its project, and the folder dropped in the middle gives the second project
  // needed for the moves and the removal. Moving a part changes the counts that later parts
  // expect.
  void ArchiveDeleteAndDrop() {
    TestHome home;
    home.StartDaemon();
    QCOMPARE(home.Orvik({"project", "add", home.InitRepo("repo")}).code, 0);
    QCOMPARE(home.Orvik({"ws", "new", "busy", "--project", "repo"}).code, 0);
    QCOMPARE(home.Orvik({"ws", "new", "dirty", "--project", "repo"}).code, 0);
    TestHome::Ran run = home.Orvik({"run", "-d", "--ws", "repo/busy", "--role", "shell", "--", "sleep", "1000"});
    QVERIFY2(run.code == 0, run.err.constData());
    // The first line of the output is the session's id; section keeps only what stands before the
    // first line break.
    const std::string session = QString::fromUtf8(run.out).section('\n', 0, 0).toStdString();

    orvikclient::DaemonLauncher launcher(ORVIK_BIN, seconds(60), seconds(60), seconds(60));
    orvikclient::EventStream stream(&launcher, orvikclient::AppVersion());
    state::DaemonState mirror(std::chrono::system_clock::now());
    // Connected before the stream starts, so the mirror gets the updates from the first one on.
    QObject::connect(&stream, &orvikclient::EventStream::Updated, &mirror, &state::DaemonState::Apply);
    state::DaemonCommands commands([&]() -> errs::Result<std::shared_ptr<orvikclient::DaemonConnection>> {
      if (auto live = stream.LiveConnection()) return live;
      return state::DaemonError{state::DaemonError::Kind::kNotConnected, {}}.ToError();
    });
    // Settings go to a file in the test's own home, apart from those of the user who runs it.
    QSettings settings(home.Path() + "/corvane.conf", QSettings::IniFormat);
    SidebarController sidebar(mirror, settings);
    AlertRecorder alerts;
    SidebarActions actions(sidebar, mirror, commands, alerts.Seams());
    stream.Start();
    // Later lines dereference Named and look the session up without a check, so all of it has to
    // be in the mirror first.
    QTRY_VERIFY_WITH_TIMEOUT(mirror.connected() && Named(mirror, "dirty") && mirror.sessions().contains(session),
                             kWaitMs);

    // Archiving a workspace with a running session: refused, then the
    // session is killed through the alert and the workspace archived.
    const v1::Workspace busy = *Named(mirror, "busy");
    // Selected on purpose: archiving moves the selection only when the archived row had it.
    sidebar.Select(busy.id(), true);
    // One answer for one question: 0 presses "Kill Sessions and Archive". The count of one alert
    // below also shows that no failure followed.
    alerts.answers = {0};
    actions.ToggleArchived(busy);
    QTRY_VERIFY_WITH_TIMEOUT(Named(mirror, "busy")->has_archived_at(), kWaitMs);
    QCOMPARE(alerts.shown.size(), size_t(1));
    QCOMPARE(alerts.shown[0], (Alert{"busy has running sessions",
                                     "Archiving keeps the worktree, but its sessions must stop first.",
                                     {"Kill Sessions and Archive", "Cancel"},
                                     0}));
    // The mirror may drop an ended session or keep it with a final status; either one proves the
    // kill.
    QTRY_VERIFY_WITH_TIMEOUT(!mirror.sessions().contains(session) ||
                                 mirror.sessions().at(session).status() == v1::SESSION_STATUS_EXITED ||
                                 mirror.sessions().at(session).status() == v1::SESSION_STATUS_LOST,
                             kWaitMs);
    // An archived workspace leaves the plain listing but still exists, as the listing with -a
    // shows.
    TestHome::Ran listed = home.Orvik({"ws", "ls"});
    QVERIFY2(!listed.out.contains("busy"), listed.out.constData());
    QVERIFY(home.Orvik({"ws", "ls", "-a"}).out.contains("busy"));
    // The selection goes to the row after it, once the call has answered
    // (its event may come first).
    QTRY_COMPARE_WITH_TIMEOUT(sidebar.selection(), std::optional<std::string>(Named(mirror, "dirty")->id()), kWaitMs);

    // Deleting a worktree with uncommitted changes: refused, kept on the
    // first answer, removed with "Delete Anyway".
    const v1::Workspace dirty = *Named(mirror, "dirty");
    // A new file that git does not know is enough to make the daemon refuse the unforced removal.
    QFile change(QString::fromStdString(dirty.path()) + "/change.txt");
    QVERIFY(change.open(QIODevice::WriteOnly));
    change.write("uncommitted\n");
    change.close();
    alerts.shown.clear();
    // The first 0 presses "Delete", the second "Keep Uncommitted Changes", so two alerts appear
    // and the worktree stays.
    alerts.answers = {0, 0};
    actions.ConfirmDelete(dirty);
    QTRY_COMPARE_WITH_TIMEOUT(alerts.shown.size(), size_t(2), kWaitMs);
    QCOMPARE(alerts.shown[0].title, std::string("Delete workspace dirty and its worktree?"));
    QCOMPARE(alerts.shown[1].title, std::string("dirty has uncommitted changes"));
    QCOMPARE(alerts.shown[1].buttons, (std::vector<std::string>{"Keep Uncommitted Changes", "Delete Anyway"}));
    QVERIFY(!alerts.shown[1].info.empty());
    QVERIFY(Named(mirror, "dirty"));
    QVERIFY(QFile::exists(change.fileName()));

    alerts.shown.clear();
    // Now the second answer is 1, "Delete Anyway", which repeats the removal with force.
    alerts.answers = {0, 1};
    actions.ConfirmDelete(dirty);
    QTRY_VERIFY_WITH_TIMEOUT(!Named(mirror, "dirty"), kWaitMs);
    QCOMPARE(alerts.shown.size(), size_t(2));
    QVERIFY(!QFile::exists(change.fileName()));

    // A drop of a file and a folder adds the folder; files alone are
    // refused with an explanation.
    QString other = home.InitRepo("other");
    QString file = home.Path() + "/notes.txt";
    QFile notes(file);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    alerts.shown.clear();
    // The explanation is shown before the call returns, so its count can be checked without
    // waiting.
    QVERIFY(!actions.AddDropped({QUrl::fromLocalFile(file)}));
    QCOMPARE(alerts.shown.size(), size_t(1));
    QCOMPARE(alerts.shown[0].title, std::string("Drop a folder to add it as a project"));
    QVERIFY(actions.AddDropped({QUrl::fromLocalFile(file), QUrl::fromLocalFile(other)}));
    QTRY_COMPARE_WITH_TIMEOUT(mirror.projects().size(), size_t(2), kWaitMs);
    // The list was not cleared after the refused drop, so a count still at one means that the
    // accepted drop has raised no alert.
    QCOMPARE(alerts.shown.size(), size_t(1));

    // The checkout is never deleted: a beep, no question.
    const v1::Workspace checkout = *Named(mirror, "checkout");
    sidebar.Select(checkout.id(), true);
    alerts.shown.clear();
    actions.DeleteSelected();
    // Checked at once, since the beep happens inside the call and no daemon is involved.
    QCOMPARE(alerts.beeps, 1);
    QVERIFY(alerts.shown.empty());

    // Projects move in front of another or to the end, never onto
    // themselves.
    const std::string repo = busy.project_id();
    std::string added;
    // Just two projects exist at this point, so the id that is not repo belongs to the one dropped
    // above.
    for (const auto& [id, p] : mirror.projects()) {
      if (id != repo) added = id;
    }
    // Both are turned down from the mirror alone, before a command is sent.
    QVERIFY(!actions.DropProject(repo, repo));
    QVERIFY(!actions.DropProject("no-such-project", ""));
    // Reads the mirror afresh at each call, so the waits below can poll it until the daemon's
    // event has changed the order.
    auto first = [&] {
      return corvane::sidebar::SidebarModel::ProjectOrder({mirror.projects().at(repo), mirror.projects().at(added)})
          .front()
          .id();
    };
    // The starting order is not assumed. If repo is on top, added moves in front of it and becomes
    // first; the move to the end then puts repo on top again.
    const std::string top = first();
    const std::string below = top == repo ? added : repo;
    QVERIFY(actions.DropProject(below, top));
    QTRY_COMPARE_WITH_TIMEOUT(first(), below, kWaitMs);
    QVERIFY(actions.DropProject(below, ""));
    QTRY_COMPARE_WITH_TIMEOUT(first(), top, kWaitMs);

    // A project that still has a worktree (an archived one here) is only
    // explained; it stays.
    actions.ConfirmRemove(mirror.projects().at(repo));
    // The alerts were last cleared before the beep, so this one also shows that the moves raised
    // none.
    QCOMPARE(alerts.shown.size(), size_t(1));
    QCOMPARE(QString::fromStdString(alerts.shown[0].title), QString("repo cannot be removed yet"));
    // No buttons means no question: the project is only explained and no removal is sent.
    QVERIFY(alerts.shown[0].buttons.empty());
    alerts.shown.clear();
    // The project added by the drop has no workspace made in this test, so the question comes and
    // 0 presses "Remove".
    alerts.answers = {0};
    actions.ConfirmRemove(mirror.projects().at(added));
    QTRY_COMPARE_WITH_TIMEOUT(mirror.projects().size(), size_t(1), kWaitMs);
    QCOMPARE(alerts.shown[0].buttons, (std::vector<std::string>{"Remove", "Cancel"}));
    QVERIFY(mirror.projects().contains(repo));

    // Rename trims what was entered; blanks go back to the automatic name.
    const v1::Workspace own = *Named(mirror, "checkout");
    // One answer for each rename below: the first is stored as "Docs", the second trims to
    // nothing.
    alerts.titles = {"  Docs \n", "   "};
    actions.Rename(own);
    QTRY_COMPARE_WITH_TIMEOUT(Named(mirror, "checkout")->title(), std::string("Docs"), kWaitMs);
    // The workspace is named "checkout", yet the prompt says "main": with no title set, a checkout
    // goes by its branch, in the heading as in the placeholder.
    QCOMPARE(alerts.prompts[0], (corvane::sidebar::TitlePrompt{"Rename main",
                                                               "Leave empty to go back to the automatic name.", "",
                                                               "main"}));
    actions.Rename(*Named(mirror, "checkout"));
    QTRY_COMPARE_WITH_TIMEOUT(Named(mirror, "checkout")->title(), std::string(), kWaitMs);
    // The second prompt starts from the title stored by the first, which shows that the rename
    // came back through the mirror.
    QCOMPARE(alerts.prompts[1].text, std::string("Docs"));
    QCOMPARE(alerts.prompts[1].title, std::string("Rename Docs"));

    // The folder chooser adds what it gives.
    alerts.folder = home.InitRepo("third").toStdString();
    actions.ChooseProject();
    // The removal left one project, so the chosen folder makes it two.
    QTRY_COMPARE_WITH_TIMEOUT(mirror.projects().size(), size_t(2), kWaitMs);
    // The mirror is declared after the stream and so destroyed before it; the stream is stopped
    // while the mirror still exists.
    stream.Stop();
  }

  // Without the daemon every call fails: each failure is told once, with
  // the verb of the action (unpinning says "pin"); without a window the
  // workspace alerts are skipped and rename and delete ask nothing.
  void FailuresAndNoWindow() {
    // The mirror is filled by hand from the fixture, so no daemon, repository or home is needed.
    corvane::sidebar::testing::Fixture f;
    f.Project("p", "app");
    auto& pinned = f.Workspace("w", "p");
    pinned.set_pinned(true);
    // The escape character checks that alerts show control characters in visible form.
    pinned.set_title("Fi\x1bx");
    const state::DaemonState& mirror = f.State();
    // Gives an error in place of a connection, so each command fails as it would with the daemon
    // away.
    state::DaemonCommands commands([]() -> errs::Result<std::shared_ptr<orvikclient::DaemonConnection>> {
      return state::DaemonError{state::DaemonError::Kind::kNotConnected, {}}.ToError();
    });
    QTemporaryDir dir;
    QSettings settings(dir.path() + "/corvane.conf", QSettings::IniFormat);
    SidebarController sidebar(mirror, settings);
    AlertRecorder alerts;
    SidebarActions actions(sidebar, mirror, commands, alerts.Seams());
    const v1::Workspace w = mirror.workspaces().at("w");
    actions.TogglePin(w);
    actions.ToggleArchived(w);
    // Exactly two alerts for two actions: a missing connection is not a refusal, so archiving goes
    // straight to the failure without offering to kill sessions.
    QTRY_COMPARE(alerts.shown.size(), size_t(2));
    QCOMPARE(alerts.shown[0], (Alert{"Could not pin Fi\u241bx", "not connected to orvikd", {}, {}}));
    QCOMPARE(alerts.shown[1].title, std::string("Could not archive Fi\u241bx"));

    // Only present is taken away. The rename prompt would still answer, so the empty list of
    // prompts below shows that Rename itself holds back without a window.
    ActionSeams windowless = alerts.Seams();
    windowless.present = nullptr;
    SidebarActions headless(sidebar, mirror, commands, windowless);
    alerts.shown.clear();
    headless.TogglePin(w);
    headless.Rename(w);
    headless.ConfirmDelete(w);
    // Lets pending replies run first; otherwise an alert that came late would go unnoticed by the
    // checks below.
    QCoreApplication::processEvents();
    QVERIFY(alerts.shown.empty());
    QVERIFY(alerts.prompts.empty());
  }
};

// A core application is enough, as the recorder replaces all dialogs; it still supplies the event
// loop the waits need.
QTEST_GUILESS_MAIN(SidebarActionsTest)
#include "sidebar_actions_test.moc"
