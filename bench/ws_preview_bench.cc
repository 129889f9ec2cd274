// One workspace preview, which the application asks for on every keystroke
// of its creation sheet, beside one `git status --porcelain=v2` on the
// same repository of 5,000 tracked files with a bare origin (goal: the
// preview at most 4 times the status).
//
//   cmake --preset bench && ninja -C build/bench ws_preview_bench && build/bench/bench/ws_preview_bench
//
// The preview runs through the workspace manager on a real store, as the
// daemon's PreviewWorkspace handler calls it, for a new workspace named
// "fix login" on the default base.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "core/internal/proc/child.h"
#include "core/internal/store/store.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/workspace/manager.h"

namespace corvane::workspace {
namespace {

void Die(const std::string& what) {
  std::fprintf(stderr, "ws_preview_bench: %s\n", what.c_str());
  std::exit(1);
}

void Sh(const std::string& dir, const std::string& script) {
  proc::Command cmd;
  cmd.args = {"/bin/sh", "-c", script};
  cmd.dir = dir;
  proc::Outcome out = proc::Run(ctx::Background(), cmd);
  if (!out.error.ok()) Die(script + ": " + out.err);
}

struct Fixture {
  Fixture() {
    dir = tmp.path();
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    Sh(dir,
       "git init -q -b main seed && cd seed && for d in $(seq 0 99); do mkdir d$d; for f in $(seq 0 49); do "
       "echo $d $f > d$d/f$f.txt; done; done && git add -A && git -c user.name=b -c user.email=b@e commit -qm "
       "files && cd .. && git clone -q --bare seed origin.git && git clone -q origin.git repo");
    repo = dir + "/repo";
    auto st = store::Store::Open(ctx::Background(), dir + "/corvane.db");
    if (!st.ok()) Die(st.error().message());
    db.emplace(std::move(*st));
    config::User user;
    user.WorktreeRoot = dir + "/worktrees";
    manager.emplace(Config{.Store = &*db, .User = user, .RunDir = dir});
    auto project = manager->projects().AddProject(ctx::Background(), repo, "");
    if (!project.ok()) Die(project.error().message());
    project_id = project->ID;
  }
  testsupport::TempDir tmp;
  std::string dir, repo, project_id;
  std::optional<store::Store> db;
  std::optional<Manager> manager;
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_PreviewWorkspace(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    auto p = f.manager->previews().Preview(ctx::Background(), f.project_id, PreviewOptions{.Name = "fix login"});
    if (!p.ok()) Die(p.error().message());
    benchmark::DoNotOptimize(p->Problems.size());
  }
}
BENCHMARK(BM_PreviewWorkspace)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitStatusPorcelainV2(benchmark::State& state) {
  Fixture& f = F();
  proc::Command cmd;
  cmd.args = {"git", "-C", f.repo, "status", "--porcelain=v2"};
  for (auto _ : state) {
    proc::Outcome out = proc::Run(ctx::Background(), cmd);
    if (!out.error.ok()) Die("git status: " + out.err);
  }
}
BENCHMARK(BM_GitStatusPorcelainV2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane::workspace
