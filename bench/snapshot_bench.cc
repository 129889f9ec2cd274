// The time to build the snapshot a new subscriber gets, with 1000 sessions
// (10 projects of 10 workspaces, 10 sessions each) in a file database in a
// temporary folder; and how long a publish takes while subscribers keep
// taking that snapshot (the longest publish, and the mean), next to the same
// publishes with no subscriber.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/internal/config/user.h"
#include "core/internal/daemon/server.h"
#include "core/internal/events/bus.h"
#include "core/internal/settings/settings.h"
#include "core/internal/store/store.h"
#include "core/internal/testsupport/temp_dir.h"
#include "corvane/v1/event.pb.h"

namespace corvane::daemon {
namespace {

// Measures a daemon Server put together in-process from a real store, settings and event bus,
// without sockets. Each benchmark builds its own Fixture, which seeds the database and points the
// server at its parts before any timing starts. The first benchmark calls Snapshot directly; the
// second publishes on the benchmark thread while another thread subscribes over and over, the two
// sharing only the fixture and two atomics. A failed setup step or snapshot aborts the process, so
// no figure comes from a half-built state.
void Check(const errs::Error& err) {
  if (err) {
    fprintf(stderr, "%s\n", err.message().c_str());
    abort();
  }
}

// Owns what s points to. The server gets raw pointers to the settings, store and bus, so those
// must stay in place for as long as s is in use.
class Fixture {
 public:
  Fixture() {
    auto st = store::Store::Open(ctx::Background(), dir_ / "corvane.db", log::Logger());
    Check(st.ok() ? errs::Error() : st.error());
    // Moved to its final place first, because the settings and the server both take its address
    // below.
    store_.emplace(std::move(*st));
    Seed();

    user_ = config::DefaultUser(dir_ / "worktrees");
    auto set = settings::New(ctx::Background(), &*store_, {}, user_);
    Check(set.ok() ? errs::Error() : set.error());
    settings_ = std::move(*set);
    bus_ = std::make_unique<events::Bus>(nullptr, events::kRingSize, log::Logger());

    s.log = log::Logger();
    s.user = user_;
    s.settings = settings_.get();
    s.store = &*store_;
    s.bus = bus_.get();
  }
  // The store goes last, since settings_ was created with a pointer to it.
  ~Fixture() {
    bus_.reset();
    settings_.reset();
    store_.reset();
  }

  Server s;

 private:
  void Seed() {
    auto ctx = ctx::Background();
    // Runs on across all workspaces, so session IDs are unique: 10 x 10 x 10 gives session0 to
    // session999.
    int n = 0;
    for (int p = 0; p < 10; ++p) {
      store::Project project;
      project.ID = "project" + std::to_string(p);
      project.Name = project.ID;
      project.Path = "/src/" + project.ID;
      project.BaseBranch = "main";
      Check(store_->Projects().CreateProject(ctx, project));
      for (int w = 0; w < 10; ++w) {
        store::Workspace ws;
        ws.ID = project.ID + "-ws" + std::to_string(w);
        ws.ProjectID = project.ID;
        ws.Kind = "worktree";
        ws.Name = ws.ID;
        ws.Path = "/src/worktrees/" + ws.ID;
        ws.Branch = "orvik/" + ws.ID;
        ws.Status = "ready";
        Check(store_->Workspaces().CreateWorkspace(ctx, ws));
        for (int k = 0; k < 10; ++k, ++n) {
          store::Session session;
          session.ID = "session" + std::to_string(n);
          session.WorkspaceID = ws.ID;
          // Even k makes an agent and odd k a shell, so each workspace has five of both.
          session.Role = k % 2 ? "shell" : "agent";
          session.AgentKind = k % 2 ? "" : "claude";
          session.Command = {"claude", "--dangerously-skip-permissions"};
          session.Cwd = ws.Path;
          session.EnvKeys = {"PATH", "HOME"};
          session.Status = "idle";
          // One millisecond apart, so no two sessions share a creation time.
          session.CreatedAt = clock::Time::FromUnixMilli(1700000000000 + n);
          Check(store_->Sessions().CreateSession(ctx, session));
        }
      }
    }
  }

  testsupport::TempDir dir_;
  std::optional<store::Store> store_;
  config::User user_;
  std::unique_ptr<settings::Settings> settings_;
  std::unique_ptr<events::Bus> bus_;
};

void BM_Snapshot1000Sessions(benchmark::State& state) {
  Fixture f;
  auto ctx = ctx::Background();
  for (auto _ : state) {
    v1::Snapshot snapshot;
    Check(f.s.Snapshot(ctx, &snapshot));
    // Guards the figure: a snapshot with sessions missing would be quicker to build.
    if (snapshot.sessions_size() != 1000) abort();
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_Snapshot1000Sessions)->Unit(benchmark::kMillisecond);

// With argument 0 no one subscribes: the same publishes alone, for the
// machine's own scheduling delays.
void BM_PublishWhileSubscribing(benchmark::State& state) {
  Fixture f;
  const bool subscribing = state.range(0) != 0;
  // Starts true when nobody subscribes, so the thread leaves its loop at once and both arguments
  // run the same code.
  std::atomic<bool> stop{!subscribing};
  std::atomic<int> snapshots{0};
  std::thread subscriber([&] {
    while (!stop) {
      auto [c, cancel] = ctx::WithCancel(ctx::Background());
      // Each pass subscribes afresh with a callback that builds the whole snapshot from the store,
      // which is the load the publishes are measured against.
      auto sub = f.s.bus->Subscribe(c, "", 0, [&f](const ctx::Context& ctx, v1::Snapshot* out) {
        return f.s.Snapshot(ctx, out);
      });
      if (!sub.ok()) abort();
      // The first increment releases the benchmark thread, which holds back its publishes until
      // one subscription has succeeded.
      snapshots++;
      cancel();
    }
  });
  while (subscribing && snapshots.load() == 0) std::this_thread::yield();
  std::chrono::nanoseconds longest{0}, total{0};
  int64_t n = 0;
  for (auto _ : state) {
    // Publish takes ownership, so each iteration needs a new event; it is built before the clock
    // starts.
    auto ev = std::make_unique<v1::Event>();
    ev->set_bell("abcdefghijkl");
    // Timed by hand because the benchmark's own time per iteration also includes the sleep below.
    // The counters hold the real result.
    auto start = std::chrono::steady_clock::now();
    f.s.bus->Publish(std::move(ev), false);
    auto took = std::chrono::steady_clock::now() - start;
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::nanoseconds>(took));
    total += took;
    n++;
    // About a thousand publishes a second, as a busy daemon would.
    std::this_thread::sleep_for(std::chrono::microseconds(1000));
  }
  // Must be set before join, or the subscriber would loop forever; join in turn must finish before
  // f, which the thread uses by reference, is destroyed.
  stop = true;
  subscriber.join();
  state.counters["longest_publish_us"] = static_cast<double>(longest.count()) / 1e3;
  // Nanoseconds to microseconds, then per publish: 6,000,000 ns over 3000 publishes is 2 us.
  state.counters["mean_publish_us"] = static_cast<double>(total.count()) / 1e3 / static_cast<double>(n);
  state.counters["snapshots"] = snapshots.load();
}
// A fixed count gives both arguments the same number of chances to hit a long publish. With the
// sleep, each takes at least 3 seconds.
BENCHMARK(BM_PublishWhileSubscribing)->Arg(0)->Arg(1)->Iterations(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::daemon
