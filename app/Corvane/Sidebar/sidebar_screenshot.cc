// Draws the sidebar over a made-up mirror (several projects, a waiting and
// a ready workspace, pinned and archived ones, sessions, git and pull
// request marks, a folded project) and saves it as a PNG, for review by
// eye.
//
//   corvane_sidebar_screenshot out.png
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "app/Corvane/Sidebar/sidebar_actions.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_fixture.h"
#include "app/Corvane/Sidebar/sidebar_view.h"

namespace v1 = corvane::v1;
namespace sidebar = corvane::sidebar;
namespace state = corvane::state;

namespace {

// Gives each workspace a different mix of marks, so that one picture covers many of the row's
// forms. The project "new" gets no workspace and stands for an empty group.
void Fill(sidebar::testing::Fixture& f) {
  f.Project("app", "corvane", 0);
  f.Project("web", "website", 1);
  f.Project("ops", "infra", 2);
  f.Project("new", "playground", 3);
  // Times are set relative to the clock, so the wait of 400 s, a little under seven minutes, looks
  // about the same in every run.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();

  auto& waiting = f.Workspace("w-login", "app", 1);
  waiting.set_title("fix login");
  waiting.set_branch("fix-login");
  waiting.mutable_activity()->set_severity(v1::SEVERITY_WAITING);
  waiting.mutable_activity()->set_status(v1::SESSION_STATUS_WAITING);
  waiting.mutable_activity()->mutable_since()->set_seconds(now - 400);
  f.Session("s-login", "w-login", now - 400).set_status(v1::SESSION_STATUS_WAITING);

  auto& ready = f.Workspace("w-docs", "web", 2);
  ready.set_title("docs refresh");
  ready.set_branch("docs");
  ready.mutable_activity()->set_severity(v1::SEVERITY_ATTENTION);
  ready.mutable_activity()->set_unread(3);
  ready.mutable_activity()->set_status(v1::SESSION_STATUS_IDLE);

  auto& pinned = f.Workspace("w-main", "app", 3);
  pinned.set_kind(v1::WORKSPACE_KIND_CHECKOUT);
  pinned.set_title("main");
  pinned.set_branch("main");
  pinned.set_pinned(true);
  pinned.mutable_git()->set_upstream("origin/main");
  pinned.mutable_git()->set_behind_upstream(2);

  // The fullest row: line counts, a base it is both ahead of and behind, a pull request with CI,
  // and two named sessions. Main selects "w-parser/s-agent", so these ids must stay in step with
  // it.
  auto& parser = f.Workspace("w-parser", "app", 4);
  parser.set_title("parser rewrite");
  parser.set_branch("parser");
  parser.mutable_activity()->set_status(v1::SESSION_STATUS_WORKING);
  parser.mutable_diff()->set_added(120);
  parser.mutable_diff()->set_removed(48);
  parser.mutable_git()->set_base("origin/main");
  parser.mutable_git()->set_ahead_base(4);
  parser.mutable_git()->set_behind_base(1);
  parser.mutable_change_request()->set_number(212);
  parser.mutable_change_request()->set_state(v1::CHANGE_STATE_OPEN);
  parser.mutable_change_request()->mutable_ci()->set_state(v1::CI_STATE_PASSING);
  f.Session("s-agent", "w-parser", 1).set_status(v1::SESSION_STATUS_WORKING);
  f.Session("s-shell", "w-parser", 2);
  f.Tabs("w-parser", {{"s-agent", "claude"}, {"s-shell", "shell"}});

  auto& rebase = f.Workspace("w-theme", "web", 5);
  rebase.set_title("dark theme");
  rebase.set_branch("theme");
  rebase.mutable_git()->mutable_operation()->set_kind(v1::GIT_OPERATION_KIND_REBASE);
  rebase.mutable_git()->mutable_operation()->set_step(3);
  rebase.mutable_git()->mutable_operation()->set_steps(7);

  auto& merged = f.Workspace("w-footer", "web", 6);
  merged.set_title("footer links");
  merged.set_branch("footer");
  merged.mutable_git()->set_unpublished(true);
  merged.mutable_change_request()->set_number(98);
  merged.mutable_change_request()->set_state(v1::CHANGE_STATE_MERGED);

  // Main folds this project, so these two rows are there to be counted by the closed group.
  f.Workspace("w-tf", "ops", 7).set_title("terraform upgrade");
  f.Workspace("w-ci", "ops", 8).set_title("ci cache");

  // Archived one day ago (86400 s); it can show up because main turns the archived workspaces on.
  auto& old = f.Workspace("w-old", "app", 9);
  old.set_title("spike: old renderer");
  old.mutable_archived_at()->set_seconds(now - 86400);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Checked after QApplication is built, since that removes the options Qt knows, such as
  // -platform, from argc and argv. What is left must be the program and one path.
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane_sidebar_screenshot out.png\n");
    return 2;
  }
  // Keeps the run away from the user's own settings. The directory is declared before settings, so
  // it is destroyed after them, once they have written their file.
  QTemporaryDir dir;
  QSettings settings(dir.path() + "/corvane.conf", QSettings::IniFormat);
  sidebar::testing::Fixture f;
  Fill(f);
  sidebar::SidebarController controller(f.State(), settings);
  // Every request for a connection fails with kNotConnected, so no command can reach a daemon from
  // here.
  state::DaemonCommands commands([]() -> corvane::errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
    return state::DaemonError{state::DaemonError::Kind::kNotConnected, {}}.ToError();
  });
  sidebar::SidebarActions actions(controller, f.State(), commands, {});
  sidebar::SidebarView view(controller, actions, f.State(), [](const std::string&) {});
  controller.ToggleShowArchived();
  controller.SetCollapsed("project:ops", true);
  controller.Select("w-parser/s-agent", false);
  view.resize(300, 640);
  view.show();
  const QString out = QString::fromLocal8Bit(argv[1]);
  // Starts as a failure, so leaving the event loop without a saved picture is reported as one.
  int rc = 1;
  // A zero timer fires once app.exec() runs, after the view has been shown. The captured locals
  // are still alive then, because exec() does not return before quit().
  QTimer::singleShot(0, &view, [&] {
    rc = view.grab().save(out) ? 0 : 1;
    app.quit();
  });
  app.exec();
  return rc;
}
