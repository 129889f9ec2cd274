// What a session's tab costs the daemon as its workspace fills up: the
// steps of one creation and one close, each timed with 10, 100 and 1,000
// tabs in the workspace's focused pane (the shape `orvik run` builds in
// one workspace). The 10-tab case is the anchor: a step whose time grows
// with the tabs is a walk of the whole layout. Real store (a SQLite file
// in a temporary folder), real bus with one subscription; the session
// rows are written straight to the store, no process is started.
#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/daemon/layouts.h"
#include "core/internal/events/bus.h"
#include "core/internal/ids/ids.h"
#include "core/internal/layout/layout.h"
#include "core/internal/layout/placement.h"
#include "core/internal/store/store.h"
#include "core/internal/testsupport/temp_dir.h"
#include "corvane/v1/event.pb.h"

namespace corvane::daemon {
namespace {

void Check(const errs::Error& err) {
  if (err) {
    fprintf(stderr, "%s\n", err.message().c_str());
    abort();
  }
}

constexpr char kWorkspace[] = "wsaaaaaaaaaa";

class Fixture {
 public:
  explicit Fixture(int tabs) {
    auto st = store::Store::Open(ctx_, tmp_.path() + "/corvane.db", log::Logger());
    Check(st.ok() ? errs::Error() : st.error());
    store_.emplace(std::move(*st));
    store::Project p;
    p.ID = "pjaaaaaaaaaa";
    p.Name = "p";
    p.Path = tmp_.path();
    p.WorkspaceDefault = "checkout";
    p.ConfigSource = "local";
    p.CreatedAt = clock::Now();
    Check(store_->Projects().CreateProject(ctx_, p));
    store::Workspace w;
    w.ID = kWorkspace;
    w.ProjectID = p.ID;
    w.Kind = "checkout";
    w.Name = "checkout";
    w.Path = tmp_.path();
    w.Status = "ready";
    w.CreatedAt = clock::Now();
    Check(store_->Workspaces().CreateWorkspace(ctx_, w));
    bus_ = std::make_unique<events::Bus>(nullptr, events::kRingSize, log::Logger());
    layouts_.emplace(log::Logger(), &*store_, bus_.get(), tmp_.path() + "/layouts");
    auto sub = bus_->Subscribe(ctx_, "", 0, nullptr);
    Check(sub.ok() ? errs::Error() : sub.error());
    sub_ = *sub;
    for (int i = 0; i < tabs; ++i) {
      Place(NewSession());
      Drain();
    }
  }

  // A session row of the workspace, as the supervisor writes it.
  std::string NewSession() {
    store::Session s;
    s.ID = ids::New();
    s.WorkspaceID = kWorkspace;
    s.Role = "server";
    s.Command = {"sleep", "infinity"};
    s.Cwd = tmp_.path();
    s.EnvKeys = {"HOME", "PATH"};
    s.Status = "starting";
    s.CreatedAt = clock::Now();
    Check(store_->Sessions().CreateSession(ctx_, s));
    return s.ID;
  }

  void Place(const std::string& id) {
    Check(layouts_->CheckPlacement(ctx_, kWorkspace, nullptr));
    layouts_->Place(ctx_, kWorkspace, id, nullptr);
  }

  // The subscription takes what was published, as a stream would.
  void Drain() {
    std::vector<events::PublishedRef> batch;
    sub_->Take(64, &batch);
    for (const events::PublishedRef& ev : batch) benchmark::DoNotOptimize(ev->Wire().size());
    sub_->Written(batch.size());
  }

  v1::PaneLayout Current() {
    auto view = layouts_->Get(ctx_, kWorkspace);
    Check(view.ok() ? errs::Error() : view.error());
    return view->layout;
  }

  ctx::Context ctx_ = ctx::Background();
  testsupport::TempDir tmp_;
  std::optional<store::Store> store_;
  std::unique_ptr<events::Bus> bus_;
  std::optional<Layouts> layouts_;
  std::shared_ptr<events::Subscription> sub_;
};

// The whole of a creation's and a close's layout work: the placement is
// checked, the tab added, stored and published, then removed again.
void BM_PlaceAndClose(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = f.NewSession();
    state.ResumeTiming();
    f.Place(id);
    f.layouts_->SessionClosed(f.ctx_, kWorkspace, id);
    f.Drain();
  }
}
BENCHMARK(BM_PlaceAndClose)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_CheckPlacement(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) Check(f.layouts_->CheckPlacement(f.ctx_, kWorkspace, nullptr));
}
BENCHMARK(BM_CheckPlacement)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The pure steps under a change, on the layout itself (Copy: the heap copy
// that changes made before they edited a copy on the event's arena).
void BM_Validate(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const v1::PaneLayout l = f.Current();
  for (auto _ : state) Check(layout::Validate(l));
}
BENCHMARK(BM_Validate)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The tab added as a change adds it: to a copy on an arena, in place.
void BM_AddSession(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const v1::PaneLayout l = f.Current();
  const layout::NewID fresh = [] { return ids::New(); };
  for (auto _ : state) {
    google::protobuf::Arena arena;
    auto* copy = google::protobuf::Arena::CreateMessage<v1::PaneLayout>(&arena);
    copy->CopyFrom(l);
    Check(layout::AddSessionInPlace(*copy, "snew", nullptr, fresh));
  }
}
BENCHMARK(BM_AddSession)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_Encode(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const v1::PaneLayout l = f.Current();
  for (auto _ : state) {
    auto text = layout::Encode(l);
    Check(text.ok() ? errs::Error() : text.error());
    state.counters["bytes"] = static_cast<double>(text->size());
  }
}
BENCHMARK(BM_Encode)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_Store(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  auto text = layout::Encode(f.Current());
  Check(text.ok() ? errs::Error() : text.error());
  for (auto _ : state) Check(f.store_->Layouts().SetLayout(f.ctx_, kWorkspace, *text));
}
BENCHMARK(BM_Store)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_Copy(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const v1::PaneLayout l = f.Current();
  for (auto _ : state) {
    v1::PaneLayout copy = l;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_Copy)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ArenaCopy(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const v1::PaneLayout l = f.Current();
  for (auto _ : state) {
    google::protobuf::Arena arena;
    auto* copy = google::protobuf::Arena::CreateMessage<v1::PaneLayout>(&arena);
    copy->CopyFrom(l);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ArenaCopy)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::daemon


