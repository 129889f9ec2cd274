// Store throughput on a file database in a temporary folder: conditional
// status writes, and committing transcript reads of various sizes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/internal/store/store.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::store {
namespace {

class TempStore {
 public:
  TempStore() {
    auto st = Store::Open(ctx::Background(), dir_ / "corvane.db", log::Logger());
    if (!st.ok()) abort();
    store_.emplace(std::move(*st));
  }
  Store& operator*() { return *store_; }
  Store* operator->() { return &*store_; }

 private:
  // Declared before store_: members are built in this order and destroyed in reverse, so the
  // folder exists before the database is opened in it and outlives the open store.
  testsupport::TempDir dir_;
  // Optional because the store can only be emplaced in the constructor body, once Open has
  // succeeded; a failed Open aborts, so the operators above never meet an empty one.
  std::optional<Store> store_;
};

void Check(const errs::Error& err) {
  if (err) {
    fprintf(stderr, "%s\n", err.message().c_str());
    abort();
  }
}

// One project with one workspace and one live agent session "s1".
void Seed(Store& st, const std::string& id) {
  auto ctx = ctx::Background();
  Project p;
  p.ID = id;
  p.Path = "/" + id;
  Check(st.Projects().CreateProject(ctx, p));
  Workspace w;
  w.ID = id;
  w.ProjectID = id;
  Check(st.Workspaces().CreateWorkspace(ctx, w));
  Session s;
  s.ID = "s1";
  s.WorkspaceID = id;
  s.Role = "agent";
  s.CreatedAt = clock::Time::FromUnixMilli(1);
  Check(st.Sessions().CreateSession(ctx, s));
}

void BM_SetSessionStatus(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count; a fresh
  // store each time lets Seed create the same IDs again.
  TempStore st;
  Seed(*st, "bench");
  auto ctx = ctx::Background();
  // Starts after the session's creation time of 1 and rises by one per write. Its parity picks the
  // status: 2 writes "idle", 3 "working", 4 "idle", so consecutive writes always differ in both
  // status and time.
  int64_t at = 2;
  for (auto _ : state) {
    auto changed =
        st->Sessions().SetSessionStatus(ctx, "s1", at % 2 ? "working" : "idle", clock::Time::FromUnixMilli(at));
    // A write that reports no change aborts the run, so the rate counts only writes that took
    // effect.
    if (!changed.ok() || !*changed) abort();
    at++;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetSessionStatus)->Unit(benchmark::kMicrosecond);

// Arg: responses per commit, each new.
void BM_CommitTranscriptRead(benchmark::State& state) {
  TempStore st;
  Seed(*st, "bench");
  auto ctx = ctx::Background();
  TranscriptFile f;
  f.Path = "/t.jsonl";
  if (!st->Transcripts().RegisterTranscript(ctx, f).ok()) abort();

  const int64_t per_commit = state.range(0);
  std::vector<UsageResponse> batch(static_cast<size_t>(per_commit));
  for (auto& u : batch) {
    u.Agent = "claude";
    u.AgentSessionID = "conv";
    u.SessionID = "s1";
    u.WorkspaceID = "w1";
    u.ProjectID = "p1";
    u.Model = "claude-model";
    u.Input = 1200;
    u.Output = 300;
    u.CacheRead = 50000;
    u.Speed = "standard";
    u.Tier = "standard";
    u.Version = "2.1.0";
  }
  std::vector<HealthDelta> deltas = {{"claude", "2.1.0", per_commit * 3, 1}};
  // Both run on across iterations: with 100 responses per commit, the first commit takes msg_0 to
  // msg_99 and the second starts at msg_100, so no key repeats within a run.
  int64_t next = 0, offset = 0;
  for (auto _ : state) {
    for (auto& u : batch) {
      u.DedupeKey = "msg_" + std::to_string(next);
      u.At = clock::Time::FromUnixMilli(1'700'000'000'000 + next);
      next++;
    }
    offset += 4096;
    auto n = st->Transcripts().CommitTranscriptRead(ctx, f.Path, 1, 2, offset, R"({"pending":""})", batch, deltas,
                                      clock::Time::FromUnixMilli(offset));
    // The returned count must equal the batch size, so a run in which some responses were not
    // counted stops here.
    if (!n.ok() || *n != per_commit) abort();
  }
  // Items are responses, while the counter below rates whole commits; at Arg(1000) the first is a
  // thousand times the second.
  state.SetItemsProcessed(state.iterations() * per_commit);
  state.counters["commits/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CommitTranscriptRead)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::store
