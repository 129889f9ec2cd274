// The sidebar under a burst of daemon events, beside the mirror alone: a
// snapshot of 20 projects, 200 workspaces and 400 sessions, then 2,000
// events (sessions working, waiting and idle, workspaces moving in and out
// of Needs attention, their diffs, tab titles), posted to the main thread
// as the event stream posts them. Once with the mirror alone, once with the
// sidebar shown over it; each run ends when the last event is applied and,
// with the sidebar, the list has painted it. Prints the total time and the
// longest main-thread stall (the longest single event the loop delivered)
// of both, side by side, as medians of the rounds. Goals: a stall under
// 16 ms, and a total at most twice the mirror's.
//
//   cmake --preset bench && cmake --build --preset bench --target sidebar_bench
//   flock /work/bench.lock taskset -c 12-14 build/bench/bench/sidebar_bench
#include <QApplication>
#include <QTreeView>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/Corvane/Sidebar/sidebar_actions.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/Sidebar/sidebar_item_model.h"
#include "app/Corvane/Sidebar/sidebar_view.h"
#include "app/Corvane/State/daemon_commands.h"
#include "app/Corvane/State/daemon_state.h"
#include "bench/median.h"

using corvane::orvikclient::StreamUpdate;
using corvane::state::DaemonState;
namespace sidebar = corvane::sidebar;
namespace v1 = corvane::v1;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kProjects = 20;
constexpr int kWorkspaces = 200;
constexpr int kSessions = 400;
constexpr int kEvents = 2000;
constexpr int kRounds = 31;  // a burst is a few ms: a median of few rounds swings with the machine

// Times every event the loop delivers from the top, nested ones inside.
class TimedApp : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_ > 0) return QApplication::notify(receiver, event);
    ++depth_;
    const auto before = Clock::now();
    const bool done = QApplication::notify(receiver, event);
    longest = std::max(longest, Clock::now() - before);
    --depth_;
    return done;
  }

  Clock::duration longest{};

 private:
  int depth_ = 0;
};

v1::Snapshot Seed() {
  v1::Snapshot s;
  for (int p = 0; p < kProjects; ++p) {
    v1::Project* project = s.add_projects();
    project->set_id("p" + std::to_string(p));
    project->set_name("project " + std::to_string(p));
    project->set_position(static_cast<uint32_t>(p));
  }
  for (int w = 0; w < kWorkspaces; ++w) {
    v1::Workspace* ws = s.add_workspaces();
    ws->set_id("w" + std::to_string(w));
    ws->set_project_id("p" + std::to_string(w % kProjects));
    ws->set_name("workspace-" + std::to_string(w));
    ws->set_branch("feature/" + std::to_string(w));
    ws->set_kind(v1::WORKSPACE_KIND_WORKTREE);
    ws->set_pinned(w % 25 == 0);
    ws->mutable_created_at()->set_seconds(1700000000 + w);
    ws->mutable_diff()->set_added(static_cast<uint32_t>(w));
    v1::WorkspaceLayout* l = s.add_layouts();
    l->set_workspace_id(ws->id());
    v1::Pane* pane = l->mutable_pane_layout()->mutable_root()->mutable_pane();
    pane->set_id("pane-" + std::to_string(w));
    for (int k = 0; k < 2; ++k) pane->add_tabs()->set_session_id("s" + std::to_string(w * 2 + k));
  }
  for (int i = 0; i < kSessions; ++i) {
    v1::Session* session = s.add_sessions();
    session->set_id("s" + std::to_string(i));
    session->set_workspace_id("w" + std::to_string(i / 2));
    session->set_agent_kind("claude");
    session->set_status(v1::SESSION_STATUS_IDLE);
    session->mutable_created_at()->set_seconds(1700000000 + i);
  }
  return s;
}

v1::Event Nth(const v1::Snapshot& seed, int n) {
  v1::Event e;
  e.set_seq(static_cast<uint64_t>(n + 1));
  e.set_epoch("benchepoch00");
  switch (n % 4) {
    case 0:
    case 2: {
      v1::Session session = seed.sessions((n * 7) % kSessions);
      session.set_status(n % 8 == 0 ? v1::SESSION_STATUS_WORKING : v1::SESSION_STATUS_WAITING);
      session.set_title("step " + std::to_string(n));
      *e.mutable_session_changed() = session;
      break;
    }
    case 1: {
      v1::Workspace ws = seed.workspaces((n * 13) % kWorkspaces);
      ws.mutable_activity()->set_severity(n % 8 == 1 ? v1::SEVERITY_WAITING : v1::SEVERITY_WORKING);
      ws.mutable_activity()->set_status(n % 8 == 1 ? v1::SESSION_STATUS_WAITING : v1::SESSION_STATUS_WORKING);
      ws.mutable_diff()->set_added(static_cast<uint32_t>(n));
      *e.mutable_workspace_changed() = ws;
      break;
    }
    default: {
      const v1::WorkspaceLayout& l = seed.layouts((n * 3) % kWorkspaces);
      v1::WorkspaceLayout* changed = e.mutable_pane_layout_changed();
      changed->set_workspace_id(l.workspace_id());
      *changed->mutable_pane_layout() = l.pane_layout();
      changed->mutable_pane_layout()->mutable_root()->mutable_pane()->mutable_tabs(0)->set_title(
          "tab " + std::to_string(n));
      break;
    }
  }
  return e;
}

struct Figures {
  double total_ms = 0;
  double stall_ms = 0;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Figures Burst(TimedApp& app, DaemonState& state, const std::vector<StreamUpdate>& events, sidebar::SidebarView* view);

// One round: a fresh mirror at the seed, the sidebar over it when asked,
// then the burst posted at once and the loop run until it is shown.
Figures Round(TimedApp& app, const v1::Snapshot& seed, const std::vector<StreamUpdate>& events, bool with_sidebar) {
  DaemonState state(std::chrono::system_clock::now());
  state.Apply(StreamUpdate::Snapshot(seed));
  QTemporaryDir dir;
  QSettings settings(dir.path() + "/corvane.conf", QSettings::IniFormat);
  corvane::state::DaemonCommands commands(
      []() -> corvane::errs::Result<std::shared_ptr<corvane::orvikclient::DaemonConnection>> {
        return corvane::state::DaemonError{corvane::state::DaemonError::Kind::kNotConnected, {}}.ToError();
      });
  std::unique_ptr<sidebar::SidebarController> controller;
  std::unique_ptr<sidebar::SidebarActions> actions;
  std::unique_ptr<sidebar::SidebarView> view;
  if (with_sidebar) {
    controller = std::make_unique<sidebar::SidebarController>(state, settings);
    actions = std::make_unique<sidebar::SidebarActions>(*controller, state, commands, sidebar::ActionSeams{});
    view = std::make_unique<sidebar::SidebarView>(*controller, *actions, state, [](const std::string&) {});
    view->resize(300, 900);
    view->show();
    controller->Select("w3", true);
  }
  // Settled before the burst: the view's deferred layout and first paint
  // are not the burst's.
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  if (view) view->repaint();

  return Burst(app, state, events, view.get());
}

// Counts the paints of the widget it watches.
class PaintCount : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

// The burst alone, from its first post until the list has drawn it.
[[gnu::noinline]] Figures Burst(TimedApp& app, DaemonState& state, const std::vector<StreamUpdate>& events,
                                sidebar::SidebarView* view) {
  QObject receiver;
  // The list is done when its viewport has painted after the refresh, as
  // the window's own update brings it (a forced repaint of the view does
  // not reach the list).
  PaintCount watch;
  int paints_at_refresh = -1;
  if (view) {
    view->list()->viewport()->installEventFilter(&watch);
    QObject::connect(&view->model(), &sidebar::SidebarItemModel::Refreshed, &receiver,
                     [&] { paints_at_refresh = watch.paints; });
  }
  app.longest = {};
  const auto start = Clock::now();
  for (const StreamUpdate& u : events) {
    QMetaObject::invokeMethod(&receiver, [&state, &u] { state.Apply(u); }, Qt::QueuedConnection);
  }
  bool done = false;
  std::function<void()> check = [&] {
    if (view && (view->model().pending() || paints_at_refresh < 0 || watch.paints <= paints_at_refresh)) {
      QMetaObject::invokeMethod(&receiver, check, Qt::QueuedConnection);
      return;
    }
    done = true;
  };
  QMetaObject::invokeMethod(&receiver, check, Qt::QueuedConnection);
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  const Figures out{Ms(Clock::now() - start), Ms(app.longest)};
  if (view) view->list()->viewport()->removeEventFilter(&watch);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TimedApp app(argc, argv);
  const v1::Snapshot seed = Seed();
  std::vector<StreamUpdate> events;
  events.reserve(kEvents);
  for (int n = 0; n < kEvents; ++n) events.push_back(StreamUpdate::Event(Nth(seed, n)));

  Round(app, seed, events, true);  // warm-up: fonts, caches
  std::vector<double> mirror_total, mirror_stall, sidebar_total, sidebar_stall;
  for (int r = 0; r < kRounds; ++r) {
    Figures m = Round(app, seed, events, false);
    Figures s = Round(app, seed, events, true);
    mirror_total.push_back(m.total_ms);
    mirror_stall.push_back(m.stall_ms);
    sidebar_total.push_back(s.total_ms);
    sidebar_stall.push_back(s.stall_ms);
  }
  using corvane::bench::Median;
  const double mt = Median(mirror_total), st = Median(sidebar_total);
  const double ms = Median(mirror_stall), ss = Median(sidebar_stall);
  std::printf("burst of %d events over %d workspaces and %d sessions, median of %d rounds\n", kEvents, kWorkspaces,
              kSessions, kRounds);
  std::printf("%-24s %12s %12s\n", "", "total ms", "stall ms");
  std::printf("%-24s %12.2f %12.3f\n", "mirror alone", mt, ms);
  std::printf("%-24s %12.2f %12.3f\n", "sidebar shown", st, ss);
  std::printf("sidebar / mirror total: %.2fx (goal: at most 2); longest stall %.3f ms (goal: under 16)\n", st / mt, ss);
  return ss < 16.0 && st <= 2 * mt ? 0 : 1;
}
