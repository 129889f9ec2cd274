// For tests: the main window as the application wires it, offscreen, over
// a mirror of the test's own whose names all carry a given text, and no
// daemon (its commands fail as when it is away).
//
//   WindowRig r("plain");
//   r.window->sidebar().Select("alpha", true);
//   r.toolbar->ToggleUnread();
#ifndef CORVANE_WINDOW_WINDOW_RIG_TESTING_H_
#define CORVANE_WINDOW_WINDOW_RIG_TESTING_H_

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>

#include "app/Corvane/Settings/notification_authorizing.h"
#include "app/Corvane/Settings/notifications_model.h"
#include "app/Corvane/Sidebar/sidebar_fixture.h"
#include "app/Corvane/State/daemon_error.h"
#include "app/Corvane/Window/creation_flows.h"
#include "app/Corvane/Window/main_window_controller.h"
#include "app/Corvane/Window/pull_request_actions.h"
#include "app/Corvane/Window/toolbar_install.h"
#include "app/Corvane/Window/window_toolbar.h"
#include "app/Vitrel/Sources/terminal_app.h"

namespace corvane::window::testing {

// Both answers are futures that have already finished, so code waiting on them gets its result
// without a real permission request.
class Allowed : public corvane::settings::NotificationAuthorizing {
 public:
  QFuture<corvane::settings::NotificationStatus> AuthorizationStatus() override {
    return QtFuture::makeReadyFuture(corvane::settings::NotificationStatus::kAuthorized);
  }
  QFuture<bool> RequestAuthorization() override { return QtFuture::makeReadyFuture(true); }
};

// A stand-in for orvik in dir that only waits, for the panes' launcher;
// its path.
inline QString WaitingOrvik(const QString& dir) {
  const QString path = dir + "/orvik";
  QFile script(path);
  script.open(QIODevice::WriteOnly);
  // exec puts cat in the shell's place, and cat blocks reading its input. The process therefore
  // stays alive, printing only what is typed into it, until that input ends.
  script.write("#!/bin/sh\nexec cat\n");
  // Closing flushes the script to disk and gives up the write handle; Linux refuses to execute a
  // file that is still open for writing.
  script.close();
  // A newly created file has no execute bit, and the pane launcher runs this path as a program.
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// Pull request #5 whose title, branch and author carry text.
inline corvane::v1::ProjectPullRequest PullRequestWith(const std::string& hostile) {
  // With text "plain" the title is "title plain", the branch "feat-plain" and the author
  // "authorplain". Author and can_create sit on the outer message, so a caller that takes only
  // change_request() does not get them.
  corvane::v1::ProjectPullRequest pr;
  corvane::v1::ChangeRequest* cr = pr.mutable_change_request();
  cr->set_number(5);
  cr->set_title("title " + hostile);
  cr->set_url("https://github.com/o/r/pull/5");
  cr->set_head_branch("feat-" + hostile);
  cr->set_base_branch("main");
  cr->set_state(corvane::v1::CHANGE_STATE_OPEN);
  pr.set_author("author" + hostile);
  pr.set_can_create(true);
  return pr;
}

// The main window with its toolbar, creation flows and pull-request
// actions, shown, over a mirror whose project, workspaces (two worktrees
// with a stack, a pull request with a check and a diff, a waiting one and
// the checkout), session titles, tabs and notification all carry text.
struct WindowRig {
  // Members with initializers, such as commands and notifications, are ready before this body
  // runs. The body then fills the snapshot, builds the terminal and window over it, and adds the
  // toolbar and actions last, since each step uses the ones before.
  explicit WindowRig(const std::string& text) {
    const std::string& hostile = text;
    // An INI file inside the temporary folder keeps a test's settings apart from the user's own
    // and from other rigs.
    settings = std::make_unique<QSettings>(dir.path() + "/corvane.conf", QSettings::IniFormat);
    orvik = WaitingOrvik(dir.path());
    corvane::v1::Project& p = f.Project("p", "project " + hostile);
    p.set_is_git(true);
    p.set_pr_polling(true);
    // The id also names the session: "alpha" gets "s-alpha", which its tab and the notification
    // below refer to.
    for (const char* id : {"alpha", "beta"}) {
      corvane::v1::Workspace& w = f.Workspace(id, "p");
      // Both workspaces point at the rig's temporary folder, a directory that really exists.
      w.set_path(dir.path().toStdString());
      w.set_name(std::string(id) + " " + hostile);
      w.set_title("title " + hostile);
      w.set_branch("branch-" + hostile);
      w.set_forge_host("github.com");
      corvane::v1::Session& s = f.Session(std::string("s-") + id, id);
      s.set_title("session " + hostile);
      f.Tabs(id, {{std::string("s-") + id, "tab " + hostile}});
      corvane::v1::ChangeRequest* cr = w.mutable_change_request();
      *cr = PullRequestWith(hostile).change_request();
      w.mutable_git()->set_upstream("origin/" + hostile);
      w.mutable_stack()->set_base_branch("base-" + hostile);
      // The two layers differ only in branch, "lower-" and "upper-" before the text; both carry
      // number 4, apart from the workspace's own pull request, 5.
      for (const char* layer : {"lower-", "upper-"}) {
        corvane::v1::StackLayer* l = w.mutable_stack()->add_layers();
        l->set_branch(layer + hostile);
        l->set_number(4);
        l->set_state(corvane::v1::CHANGE_STATE_OPEN);
        l->set_url("https://github.com/o/r/pull/4");
      }
      // The checks are added after the assignment through cr, because that assignment replaces the
      // whole message and would wipe them. Total 1 and failed 1 agree with the single failing
      // check.
      cr->mutable_ci()->set_total(1);
      cr->mutable_ci()->set_failed(1);
      corvane::v1::CICheck* check = cr->mutable_ci()->add_checks();
      check->set_name("check " + hostile);
      check->set_state(corvane::v1::CI_STATE_FAILING);
      check->set_url("https://github.com/o/r/runs/1");
      w.mutable_diff()->set_files(2);
      w.mutable_diff()->set_added(12);
      w.mutable_diff()->set_base("base-" + hostile);
    }
    // The project's own checkout, whose inspector lists the project's pull
    // requests.
    corvane::v1::Workspace& checkout = f.Workspace("checkout", "p");
    checkout.set_kind(corvane::v1::WORKSPACE_KIND_CHECKOUT);
    checkout.set_name("checkout " + hostile);
    checkout.set_branch("main-" + hostile);
    checkout.set_forge_host("github.com");
    corvane::v1::Workspace& waiting = f.Workspace("waiting", "p");
    waiting.set_name("waiting " + hostile);
    // No other workspace here is given an activity, so exactly one is set to waiting.
    waiting.mutable_activity()->set_severity(corvane::v1::SEVERITY_WAITING);
    corvane::v1::SessionNotification* n = f.snapshot().add_notifications();
    n->set_id("n1");
    // Session and workspace must be ids made in the loop above, so that the notification leads to
    // something in the mirror.
    n->set_session_id("s-alpha");
    n->set_workspace_id("alpha");
    n->set_title("done " + hostile);
    n->set_body("body " + hostile);
    // The host name equals the forge_host of alpha, beta and the checkout; the waiting workspace
    // names none.
    corvane::v1::ForgeHost* host = f.snapshot().add_forge_hosts();
    host->set_host("github.com");
    host->set_state(corvane::v1::FORGE_HOST_STATE_OK);
    // Runs once the tabs exist, and edits the layouts in place by reference. Reading tabs(0)
    // requires every layout to have at least one tab in its root pane.
    for (corvane::v1::WorkspaceLayout& l : *f.snapshot().mutable_layouts()) {
      l.mutable_pane_layout()->set_focused_pane("pane");
      l.mutable_pane_layout()->mutable_root()->mutable_pane()->set_selected_tab(
          l.pane_layout().root().pane().tabs(0).id());
    }
    // Comes after the last change to the snapshot and before anything below takes f.Mirror().
    f.State();
    corvane::vitrel::TerminalApp::Options o;
    // No connection is registered under this name, so the object is a disconnected one and the
    // terminal stays off the session bus.
    o.bus = QDBusConnection(QStringLiteral("none"));
    terminal = std::make_unique<corvane::vitrel::TerminalApp>(std::move(o));
    MainWindowController::Options w;
    // The options hold plain pointers to the rig's members, so those must outlive the window.
    w.state = &f.Mirror();
    w.commands = &commands;
    w.terminal = terminal.get();
    w.launcher = corvane::state::PaneLauncher{orvik.toStdString()};
    w.settings = settings.get();
    // An empty function keeps test runs silent.
    w.beep = [] {};
    window = std::make_unique<MainWindowController>(std::move(w));
    toolbar = corvane::window::InstallWindowToolbar(*window, f.Mirror(), commands, notifications);
    flows = new corvane::window::CreationFlows(window.get(), &f.Mirror(), &commands);
    // Takes flows, which must therefore be made first.
    actions = new corvane::window::PullRequestActions(window.get(), flows, &f.Mirror(), &commands);
    actions->Install();
    window->show();
    // Processes events until the window is exposed or the wait times out. A timeout only warns, so
    // a test that does not need exposure can still go on.
    if (!QTest::qWaitForWindowExposed(window.get())) qWarning("the main window was not exposed");
  }
  // The window goes first, while the mirror, commands, settings and terminal it points to are
  // still alive. The plain pointers below must not be used after this.
  ~WindowRig() { window.reset(); }

  // Declared first and so destroyed last: the settings file and the script stay in place until
  // their users are gone, then the folder is removed.
  QTemporaryDir dir;
  QString orvik;
  std::unique_ptr<QSettings> settings;
  corvane::sidebar::testing::Fixture f;
  // Each attempt to get a connection yields kNotConnected, so commands fail without any daemon
  // being contacted.
  corvane::state::DaemonCommands commands{
      []() -> corvane::errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
        return corvane::state::DaemonError{corvane::state::DaemonError::Kind::kNotConnected, {}}.ToError();
      }};
  std::unique_ptr<corvane::vitrel::TerminalApp> terminal;
  Allowed authorizer;
  // Holds the address of authorizer, which is declared before it so that it is built earlier and
  // destroyed later.
  corvane::settings::NotificationsModel notifications{&authorizer};
  std::unique_ptr<MainWindowController> window;
  // This and the two pointers below are null until the constructor sets them, and the rig never
  // deletes through them.
  corvane::window::WindowToolbar* toolbar = nullptr;
  corvane::window::CreationFlows* flows = nullptr;
  corvane::window::PullRequestActions* actions = nullptr;
};

}  // namespace corvane::window::testing

#endif  // CORVANE_WINDOW_WINDOW_RIG_TESTING_H_
