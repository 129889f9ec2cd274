// The time from asking the supervisor for a new session until its first
// output reaches the daemon (goal: under 100 ms): the program sets its
// terminal title at once, and the clock stops when the session_changed
// event carrying that title is published. Real orvik-session hosts, in a
// temporary folder; each session is killed and closed outside the timing.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/internal/events/bus.h"
#include "core/internal/session/supervisor/supervisor.h"
#include "core/internal/store/store.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/private_dir.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/session.pb.h"

namespace corvane::session::supervisor {
namespace {

void Check(const errs::Error& err) {
  if (err) {
    fprintf(stderr, "%s\n", err.message().c_str());
    abort();
  }
}

void CreateUntilFirstOutput(benchmark::State& state) {
  testsupport::TempDir tmp;
  const std::string& dir = tmp.path();
  const ctx::Context ctx = ctx::Background();
  Check(unixsock::EnsurePrivateDir(dir + "/run"));
  auto st = store::Store::Open(ctx, dir + "/corvane.db", log::Logger());
  Check(st.ok() ? errs::Error() : st.error());
  store::Project p{.ID = "pjaaaaaaaaaa", .Name = "p", .Path = dir, .BaseBranch = "", .WorktreeRoot = "",
                   .WorkspaceDefault = "checkout", .ConfigSource = "local", .Settings = "", .CreatedAt = clock::Now(),
                   .LastAgent = "", .PRPolling = false, .AllowForkPRs = false, .FinishedReviews = "", .Position = 0};
  Check(st->Projects().CreateProject(ctx, p));
  store::Workspace w;
  w.ID = "wsaaaaaaaaaa";
  w.ProjectID = p.ID;
  w.Kind = "checkout";
  w.Name = "w";
  w.Path = dir;
  w.Status = "ready";
  w.CreatedAt = clock::Now();
  Check(st->Workspaces().CreateWorkspace(ctx, w));
  events::Bus bus(nullptr, events::kRingSize, log::Logger());

  Config c;
  c.Paths.Run = dir + "/run";
  c.Paths.Attachments = dir + "/attachments";
  c.Store = &*st;
  c.Bus = &bus;
  c.SessionBin = ORVIK_SESSION_BIN;
  c.Log = log::Logger();
  c.SessionEnv = [](const ctx::Context&, const std::string&, const store::Workspace&) {
    return errs::Result<shellenv::Env>(shellenv::Env{"PATH=/usr/bin:/bin", "TERM=xterm-256color"});
  };
  auto sup = Supervisor::New(std::move(c));
  Check(sup.ok() ? errs::Error() : sup.error());

  CreateRequest req{.WorkspaceID = w.ID, .Role = "server",
                    .Command = {"sh", "-c", "printf '\\033]0;up\\007'; exec sleep 100"}};
  double create_ms = 0;
  for (auto _ : state) {
    auto [live, cancel] = ctx::WithCancel(ctx);
    auto sub = bus.Subscribe(live, "", 0, nullptr);
    Check(sub.ok() ? errs::Error() : sub.error());
    auto begin = std::chrono::steady_clock::now();
    auto s = (*sup)->Create(ctx, req);
    Check(s.ok() ? errs::Error() : s.error());
    create_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    while (auto ev = (*sub)->Next()) {
      if (ev->has_session_changed() && ev->session_changed().id() == s->id() && ev->session_changed().title() == "up") break;
    }
    state.PauseTiming();
    cancel();
    Check((*sup)->Kill(ctx, s->id(), /*force=*/true, /*close_after=*/true).error());
    state.ResumeTiming();
  }
  // The part of it that Create takes: the host's start and readiness.
  state.counters["create_ms"] = create_ms / static_cast<double>(state.iterations());
  (*sup)->Shutdown();
}
BENCHMARK(CreateUntilFirstOutput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
}  // namespace corvane::session::supervisor

BENCHMARK_MAIN();
