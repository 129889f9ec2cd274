// The git queries a poller runs per worktree, against one
// `git status --porcelain=v2 --branch` on the same repository, and the CPU
// of one polling cycle over 20 idle worktrees.
//
//   cmake --preset bench && ninja -C build/bench gitx_bench && build/bench/bench/gitx_bench
//
// The repository has GITX_BENCH_FILES tracked files (default 5000) in
// folders of 50, a few changed and a few untracked ones. Times are wall
// time per call; child_cpu_ms is the CPU of the git processes per call and
// cpu_ms that of this process plus its children. BM_GitRevParse is the
// floor: the cost of starting one git that does next to nothing. Git's environment is a
// home of its own with no global or system configuration.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/internal/gitx/git.h"
#include "core/internal/proc/child.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::gitx {
namespace {

constexpr int kIdleWorktrees = 20;

void Die(const std::string& what) {
  fprintf(stderr, "gitx_bench: %s\n", what.c_str());
  abort();
}

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class Fixture {
 public:
  Fixture() {
    root_ = tmp_.path();
    repo_ = root_ + "/repo";
    const char* files = getenv("GITX_BENCH_FILES");
    int n = files != nullptr ? atoi(files) : 5000;
    env_ = {"PATH=/usr/bin:/bin", "HOME=" + root_, "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null",
            "GIT_AUTHOR_NAME=b", "GIT_AUTHOR_EMAIL=b@b", "GIT_COMMITTER_NAME=b", "GIT_COMMITTER_EMAIL=b@b"};
    Sh(root_,
       "git init -q -b main origin.git --bare && git init -q -b main repo && cd repo && i=0; while [ $i -lt " +
       std::to_string(n) +
       " ]; do d=d$((i / 50)); [ $((i % 50)) -eq 0 ] && mkdir $d;"
       " printf 'line %s\\nmore\\n' $i > $d/f$i.txt; i=$((i+1)); done && "
       "git add . && git commit -qm base && git remote add origin ../origin.git && git push -q -u origin main && "
       "i=0; while [ $i -lt " + std::to_string(kIdleWorktrees) +
       " ]; do git worktree add -q ../wt$i -b wt$i; i=$((i+1)); done && "
       "echo changed >> d0/f0.txt && echo changed >> d1/f50.txt && printf 'a\\nb\\nc\\n' > new1.txt && "
       "mkdir -p newdir && echo x > newdir/new2.txt");
    git_ = Git{env_};
  }

  const std::string& repo() const { return repo_; }
  std::string worktree(int i) const { return root_ + "/wt" + std::to_string(i); }
  const Git& git() const { return git_; }
  const std::vector<std::string>& env() const { return env_; }

 private:
  void Sh(const std::string& dir, const std::string& script) {
    proc::Command cmd;
    cmd.args = {"/bin/sh", "-c", script};
    cmd.dir = dir;
    cmd.env = env_;
    proc::Outcome out = proc::Run(ctx::Background(), cmd);
    if (out.error) Die(out.err + out.error.message());
  }

  testsupport::TempDir tmp_;
  std::string root_, repo_;
  std::vector<std::string> env_;
  Git git_;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

template <typename T>
void Check(const errs::Result<T>& r) {
  if (!r.ok()) Die(r.error().message());
}

// What a poller asks about one worktree besides the diff: its branch, the
// upstream, the counts against it (or against the base branch when there is
// none), its git directory and the operation in progress.
void StatusQueries(const Git& git, const std::string& dir) {
  ctx::Context bg;
  Check(git.Queries().CurrentBranch(bg, dir));
  auto up = git.Queries().Upstream(bg, dir);
  Check(up);
  Check(git.Queries().AheadBehind(bg, dir, "HEAD", up->has_value() ? **up : "origin/main"));
  auto git_dir = git.Queries().GitDir(bg, dir);
  Check(git_dir);
  Check(git.Tree().Operation(bg, dir, *git_dir));
}

// Runs body per iteration and reports the CPU of this process and of its
// children per iteration.
template <typename F>
void Measure(benchmark::State& state, F body) {
  double self0 = CpuSeconds(RUSAGE_SELF), kids0 = CpuSeconds(RUSAGE_CHILDREN);
  for (auto _ : state) body();
  double self = CpuSeconds(RUSAGE_SELF) - self0, kids = CpuSeconds(RUSAGE_CHILDREN) - kids0;
  double n = static_cast<double>(state.iterations());
  state.counters["child_cpu_ms"] = kids * 1000 / n;
  state.counters["cpu_ms"] = (self + kids) * 1000 / n;
}

void BM_StatusPorcelain(benchmark::State& state) {
  Fixture& f = Shared();
  proc::Command cmd;
  cmd.args = {"git", "-C", f.repo(), "--no-optional-locks", "status", "--porcelain=v2", "--branch"};
  cmd.env = f.git().Environ({});
  Measure(state, [&] {
    proc::Outcome out = proc::Run(ctx::Background(), cmd);
    if (out.error) Die(out.error.message());
  });
}
BENCHMARK(BM_StatusPorcelain)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: one git process that does next to nothing.
void BM_GitRevParse(benchmark::State& state) {
  Fixture& f = Shared();
  Measure(state, [&] { Check(f.git().Queries().GitDir(ctx::Background(), f.repo())); });
}
BENCHMARK(BM_GitRevParse)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DiffStat(benchmark::State& state) {
  Fixture& f = Shared();
  Measure(state, [&] { Check(f.git().Tree().DiffStat(ctx::Background(), f.repo(), "HEAD")); });
}
BENCHMARK(BM_DiffStat)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StatusQueries(benchmark::State& state) {
  Fixture& f = Shared();
  Measure(state, [&] { StatusQueries(f.git(), f.repo()); });
}
BENCHMARK(BM_StatusQueries)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DiffStatAndStatusQueries(benchmark::State& state) {
  Fixture& f = Shared();
  Measure(state, [&] {
    Check(f.git().Tree().DiffStat(ctx::Background(), f.repo(), "HEAD"));
    StatusQueries(f.git(), f.repo());
  });
}
BENCHMARK(BM_DiffStatAndStatusQueries)->UseRealTime()->Unit(benchmark::kMillisecond);

// One cycle: the diff statistics and the status queries of each of the
// idle worktrees, one after another.
void BM_PollCycle20IdleWorktrees(benchmark::State& state) {
  Fixture& f = Shared();
  Measure(state, [&] {
    for (int i = 0; i < kIdleWorktrees; i++) {
      Check(f.git().Tree().DiffStat(ctx::Background(), f.worktree(i), "HEAD"));
      StatusQueries(f.git(), f.worktree(i));
    }
  });
}
BENCHMARK(BM_PollCycle20IdleWorktrees)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::gitx

BENCHMARK_MAIN();
