// The app's mirror of the daemon's data under a stream of events: a
// snapshot of 200 workspaces and 50 sessions, then 10,000 events (session
// and workspace changes, notifications and their reading), each applied as
// the app applies it. Prints events per second and the longest single
// apply, the main thread's longest stall (goal: under 16 ms), beside the
// time to apply the snapshot again unchanged.
//
//   cmake --preset bench && cmake --build --preset bench --target mirror_bench
//   build/bench/bench/mirror_bench
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/Corvane/State/daemon_state.h"

using corvane::orvikclient::StreamUpdate;
using corvane::state::DaemonState;
namespace v1 = corvane::v1;
using Clock = std::chrono::steady_clock;

namespace {

// The references all resolve within the snapshot: w % 20 gives each of the 20 projects ten
// workspaces, and i * 4 puts the 50 sessions in w0, w4 and so on up to w196.
v1::Snapshot Seed() {
  v1::Snapshot s;
  for (int p = 0; p < 20; ++p) {
    v1::Project* project = s.add_projects();
    project->set_id("p" + std::to_string(p));
    project->set_name("project " + std::to_string(p));
  }
  for (int w = 0; w < 200; ++w) {
    v1::Workspace* ws = s.add_workspaces();
    ws->set_id("w" + std::to_string(w));
    ws->set_project_id("p" + std::to_string(w % 20));
    ws->set_name("workspace-" + std::to_string(w));
    ws->set_branch("feature/" + std::to_string(w));
    ws->mutable_created_at()->set_seconds(1700000000 + w);
    v1::WorkspaceLayout* l = s.add_layouts();
    l->set_workspace_id(ws->id());
    l->mutable_pane_layout()->set_focused_pane("pane-" + std::to_string(w));
  }
  for (int i = 0; i < 50; ++i) {
    v1::Session* session = s.add_sessions();
    session->set_id("s" + std::to_string(i));
    session->set_workspace_id("w" + std::to_string(i * 4));
    session->mutable_created_at()->set_seconds(1700000000 + i);
  }
  for (int k = 0; k < 30; ++k) {
    v1::Setting* setting = s.add_settings();
    setting->set_key("key" + std::to_string(k));
    setting->set_value("true");
  }
  return s;
}

// Events go round in fours, 2,500 of each kind in a run of 10,000. Sequence numbers start at 1,
// for n = 0, and the epoch stays the same. Sessions and workspaces are copied from the seed, so
// changes do not pile up from one event to the next.
v1::Event Nth(const v1::Snapshot& seed, int n) {
  v1::Event e;
  e.set_seq(static_cast<uint64_t>(n + 1));
  e.set_epoch("benchepoch00");
  switch (n % 4) {
    case 0: {
      v1::Session session = seed.sessions(n % seed.sessions_size());
      // The title holds n, so no two of these events carry the same one. As n is a multiple of 4,
      // n % 50 lands on the 25 even sessions: n = 48 changes s48 and n = 52 changes s2.
      session.set_title("title " + std::to_string(n));
      *e.mutable_session_changed() = session;
      break;
    }
    case 1: {
      v1::Workspace ws = seed.workspaces(n % seed.workspaces_size());
      // n = 1 marks w1 as waiting and n = 5 leaves w5 unspecified. Since 200 is a multiple of 8, a
      // workspace gets the same severity each time it comes round.
      ws.mutable_activity()->set_severity(n % 8 == 1 ? v1::SEVERITY_WAITING : v1::SEVERITY_UNSPECIFIED);
      *e.mutable_workspace_changed() = ws;
      break;
    }
    case 2: {
      v1::SessionNotification* note = e.mutable_notification();
      note->set_id("n" + std::to_string(n));
      note->set_session_id(seed.sessions(n % seed.sessions_size()).id());
      note->set_title("done");
      note->mutable_at()->set_seconds(1700000000 + n);
      break;
    }
    default:
      // Reads the notification made by the event just before: n = 3 reads "n2".
      e.mutable_notifications_read()->add_ids("n" + std::to_string(n - 1));
      break;
  }
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int kEvents = 10000;
  v1::Snapshot seed = Seed();
  std::vector<StreamUpdate> events;
  events.reserve(kEvents);
  // Built ahead, so that making the events is not timed.
  for (int n = 0; n < kEvents; ++n) events.push_back(StreamUpdate::Event(Nth(seed, n)));

  DaemonState state(std::chrono::system_clock::now());
  int told = 0;
  // These connections name no receiver object, so each lambda runs directly when its signal is
  // emitted and no event loop has to run. The count starts before the first snapshot, so it takes
  // in signals from both snapshots too.
  QObject::connect(&state, &DaemonState::SessionsChanged, [&] { ++told; });
  QObject::connect(&state, &DaemonState::WorkspacesChanged, [&] { ++told; });
  QObject::connect(&state, &DaemonState::NotificationsChanged, [&] { ++told; });

  auto t0 = Clock::now();
  state.Apply(StreamUpdate::Snapshot(seed));
  auto first = Clock::now() - t0;
  t0 = Clock::now();
  state.Apply(StreamUpdate::Snapshot(seed));
  auto again = Clock::now() - t0;

  Clock::duration longest{};
  auto start = Clock::now();
  for (const StreamUpdate& u : events) {
    auto before = Clock::now();
    state.Apply(u);
    longest = std::max(longest, Clock::now() - before);
  }
  auto total = Clock::now() - start;

  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("%-40s %10.3f ms\n", "first snapshot (200 ws, 50 sessions)", ms(first));
  std::printf("%-40s %10.3f ms\n", "same snapshot again", ms(again));
  std::printf("%-40s %10.0f\n", "events per second", kEvents / (ms(total) / 1000.0));
  std::printf("%-40s %10.3f ms (goal: under 16)\n", "longest single apply", ms(longest));
  std::printf("%-40s %10d\n", "signals fired", told);
  // Only the longest apply of an event decides the exit status, and exactly 16 ms fails. The two
  // snapshot times are printed without a limit.
  return ms(longest) < 16.0 ? 0 : 1;
}
