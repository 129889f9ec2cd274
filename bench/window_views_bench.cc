// The main window's views that follow the mirror, under a burst of daemon
// events, beside the mirror alone, side by side in one run: a snapshot of
// 20 projects, 200 workspaces and 400 sessions, then 1,000 events (session
// titles, workspace activity, notifications, and every tenth one a change
// of the selected workspace's checks, which the inspector must show). One
// side applies each event to a bare mirror; the other to a mirror followed
// by the sidebar's controller, the window toolbar (with the header and the
// diff view) and the inspector, shown in a window with a splitter as the
// main window lays them out, the selected workspace carrying a stack, a
// pull request with 30 checks and a branch.
// Each event is applied as the app applies one, then the event loop runs
// until it is idle (posted updates and painting included): that time is the
// main thread's stall for the event. Prints, per side, the longest stall
// (goal: under 16 ms), the median and the total, and the inspector's
// section builds.
//
//   cmake --preset bench && cmake --build build/bench --target window_views_bench
//   QT_QPA_PLATFORM=offscreen taskset -c 12-14 build/bench/bench/window_views_bench
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/Corvane/Settings/notifications_model.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/recording_commands.h"
#include "app/Corvane/Window/inspector_model.h"
#include "app/Corvane/Window/inspector_view.h"
#include "app/Corvane/Window/window_toolbar.h"
#include "bench/median.h"

using corvane::orvikclient::StreamUpdate;
using corvane::state::DaemonState;
namespace v1 = corvane::v1;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kProjects = 20;
constexpr int kWorkspaces = 200;
constexpr int kSessions = 400;
constexpr int kEvents = 1000;
constexpr int kChecks = 30;

void Decorate(v1::Workspace& w, int round) {
  w.set_branch("feature/selected");
  w.mutable_git()->set_upstream("origin/feature/selected");
  w.mutable_git()->set_base("origin/main");
  w.mutable_git()->set_ahead_upstream(static_cast<uint32_t>(round % 3));
  w.mutable_diff()->set_files(4);
  w.mutable_diff()->set_added(120);
  w.mutable_diff()->set_removed(12);
  v1::Stack* stack = w.mutable_stack();
  stack->clear_layers();
  stack->set_base_branch("main");
  for (int i = 0; i < 3; ++i) {
    v1::StackLayer* l = stack->add_layers();
    l->set_branch("layer-" + std::to_string(i));
    l->set_number(static_cast<uint64_t>(100 + i));
    l->set_state(v1::CHANGE_STATE_OPEN);
    l->set_current(i == 2);
    l->set_url("https://github.com/o/r/pull/" + std::to_string(100 + i));
  }
  v1::ChangeRequest* pr = w.mutable_change_request();
  pr->set_number(102);
  pr->set_title("Make the parser incremental");
  pr->set_url("https://github.com/o/r/pull/102");
  pr->set_state(v1::CHANGE_STATE_OPEN);
  pr->set_base_branch("layer-1");
  pr->set_head_branch("feature/selected");
  v1::CISummary* ci = pr->mutable_ci();
  ci->clear_checks();
  ci->set_total(kChecks);
  ci->set_passed(static_cast<uint32_t>(kChecks - round % kChecks));
  ci->set_pending(static_cast<uint32_t>(round % kChecks));
  for (int i = 0; i < kChecks; ++i) {
    v1::CICheck* c = ci->add_checks();
    c->set_name("check " + std::to_string(i));
    c->set_state(i < round % kChecks ? v1::CI_STATE_PENDING : v1::CI_STATE_PASSING);
    c->set_url("https://github.com/o/r/runs/" + std::to_string(i));
  }
}

v1::Snapshot Seed() {
  v1::Snapshot s;
  for (int p = 0; p < kProjects; ++p) {
    v1::Project* project = s.add_projects();
    project->set_id("p" + std::to_string(p));
    project->set_name("project " + std::to_string(p));
    project->set_position(static_cast<uint32_t>(p));
    project->set_pr_polling(true);
  }
  for (int w = 0; w < kWorkspaces; ++w) {
    v1::Workspace* ws = s.add_workspaces();
    ws->set_id("w" + std::to_string(w));
    ws->set_project_id("p" + std::to_string(w % kProjects));
    ws->set_name("workspace-" + std::to_string(w));
    ws->set_kind(v1::WORKSPACE_KIND_WORKTREE);
    ws->set_branch("feature/" + std::to_string(w));
    ws->set_forge_host("github.com");
    ws->mutable_created_at()->set_seconds(1700000000 + w);
  }
  Decorate(*s.mutable_workspaces(0), 0);
  for (int i = 0; i < kSessions; ++i) {
    v1::Session* session = s.add_sessions();
    session->set_id("s" + std::to_string(i));
    session->set_workspace_id("w" + std::to_string(i % kWorkspaces));
    session->set_role(v1::SESSION_ROLE_SHELL);
    session->set_status(v1::SESSION_STATUS_IDLE);
    session->mutable_created_at()->set_seconds(1700000000 + i);
  }
  v1::ForgeHost* host = s.add_forge_hosts();
  host->set_host("github.com");
  host->set_state(v1::FORGE_HOST_STATE_OK);
  return s;
}

v1::Event Nth(const v1::Snapshot& seed, int n) {
  v1::Event e;
  e.set_seq(static_cast<uint64_t>(n + 1));
  e.set_epoch("benchepoch00");
  if (n % 10 == 9) {
    v1::Workspace selected = seed.workspaces(0);
    Decorate(selected, n / 10 + 1);
    *e.mutable_workspace_changed() = selected;
    return e;
  }
  switch (n % 3) {
    case 0: {
      v1::Session session = seed.sessions(n % kSessions);
      session.set_title("title " + std::to_string(n));
      *e.mutable_session_changed() = session;
      break;
    }
    case 1: {
      v1::Workspace ws = seed.workspaces(1 + n % (kWorkspaces - 1));
      ws.mutable_activity()->set_severity(n % 6 == 1 ? v1::SEVERITY_WAITING : v1::SEVERITY_WORKING);
      *e.mutable_workspace_changed() = ws;
      break;
    }
    default: {
      v1::SessionNotification* note = e.mutable_notification();
      note->set_id("n" + std::to_string(n));
      note->set_session_id(seed.sessions(n % kSessions).id());
      note->set_workspace_id(seed.sessions(n % kSessions).workspace_id());
      note->set_title("done");
      note->mutable_at()->set_seconds(1700000000 + n);
      break;
    }
  }
  return e;
}

class Allowed : public corvane::settings::NotificationAuthorizing {
 public:
  QFuture<corvane::settings::NotificationStatus> AuthorizationStatus() override {
    return QtFuture::makeReadyFuture(corvane::settings::NotificationStatus::kAuthorized);
  }
  QFuture<bool> RequestAuthorization() override { return QtFuture::makeReadyFuture(true); }
};

struct Side {
  std::vector<double> stalls_ms;
  double total_ms = 0;
};

Side Burst(DaemonState& state, const std::vector<StreamUpdate>& events) {
  Side side;
  auto start = Clock::now();
  for (const StreamUpdate& u : events) {
    auto before = Clock::now();
    state.Apply(u);
    QCoreApplication::processEvents();
    side.stalls_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
  }
  side.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return side;
}

void Print(const char* name, const Side& side) {
  std::vector<double> s = side.stalls_ms;
  std::printf("%-36s longest stall %7.2f ms   median %6.3f ms   total %8.1f ms\n", name,
              *std::max_element(s.begin(), s.end()), corvane::bench::Median(s), side.total_ms);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const v1::Snapshot seed = Seed();
  std::vector<StreamUpdate> events;
  events.reserve(kEvents);
  for (int n = 0; n < kEvents; ++n) events.push_back(StreamUpdate::Event(Nth(seed, n)));

  // The mirror alone.
  DaemonState bare(std::chrono::system_clock::now());
  bare.Apply(StreamUpdate::Snapshot(seed));
  QCoreApplication::processEvents();
  const Side alone = Burst(bare, events);

  // The mirror with the views that follow it, shown: the inspector, the
  // toolbar, and both.
  Allowed authorizer;
  corvane::settings::NotificationsModel notifications(&authorizer);
  auto with_views = [&](bool inspector_shown, bool toolbar_shown, int* builds) {
    QTemporaryDir dir;
    QSettings defaults(dir.path() + "/corvane.conf", QSettings::IniFormat);
    DaemonState state(std::chrono::system_clock::now());
    state.Apply(StreamUpdate::Snapshot(seed));
    corvane::sidebar::SidebarController sidebar(state, defaults);
    corvane::state::RecordingCommands commands;
    corvane::window::InspectorModel model(sidebar, state);
    QMainWindow window;
    auto* split = new QSplitter;
    split->addWidget(new QLabel("sidebar"));
    split->addWidget(new QLabel("page"));
    corvane::window::InspectorView* inspector = nullptr;
    if (inspector_shown) {
      inspector = new corvane::window::InspectorView(model, commands);
      split->addWidget(inspector);
    }
    split->setSizes({260, 620, 320});
    window.setCentralWidget(split);
    corvane::window::WindowToolbar* toolbar = nullptr;
    if (toolbar_shown) {
      toolbar = new corvane::window::WindowToolbar(state, notifications, sidebar, split);
      toolbar->navigation_state = [] { return corvane::window::Navigation{true, false, {"w1"}}; };
      window.addToolBar(toolbar);
    }
    window.resize(1200, 1400);
    window.show();
    if (toolbar) toolbar->Start();
    sidebar.Select(std::string("w0"), true);
    if (toolbar) toolbar->Refresh();
    if (inspector) inspector->Sync();
    QCoreApplication::processEvents();
    const int before = inspector ? inspector->builds() : 0;
    Side side = Burst(state, events);
    if (inspector) *builds = inspector->builds() - before;
    return side;
  };
  int builds = 0;
  const Side inspector_only = with_views(true, false, &builds);
  const Side toolbar_only = with_views(false, true, &builds);
  const Side views = with_views(true, true, &builds);

  std::printf("window_views_bench: %d events over %d workspaces and %d sessions\n", kEvents, kWorkspaces, kSessions);
  Print("mirror alone", alone);
  Print("mirror + inspector", inspector_only);
  Print("mirror + toolbar and header", toolbar_only);
  Print("mirror + toolbar, header, inspector", views);
  std::printf("inspector builds during the burst: %d (of %d changes of the selected workspace)\n", builds,
              kEvents / 10);
  return 0;
}
