// The diff poller and its git directory watcher, side by side in one run:
//
//   1. one measurement of a ready worktree (all that Measure runs) against
//      one `git status --porcelain=v2 --branch` on the same worktree
//      (goal: at most 3 times);
//   2. the CPU of one polling cycle over 20 idle worktrees (goal: under one
//      core-second);
//   3. wake-ups per second of the poller and watcher, idle, watching 200
//      worktrees against watching none (goal: ratio 1);
//   4. `git rebase` of 200 commits in one watched worktree: notifications
//      per debounce window (goal: at most one) and the poller's CPU against
//      the rebase's own (goal: at most a tenth).
//
//   cmake --preset bench && ninja -C build/bench diff_poller_bench && build/bench/bench/diff_poller_bench
//
// Everything runs in this process on a real store, bus, activity tracker,
// git and inotify, in a temporary folder; git has a home of its own.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/daemon/activities.h"
#include "core/internal/daemon/diff_poller.h"
#include "core/internal/eventlog/log.h"
#include "core/internal/events/bus.h"
#include "core/internal/loop/task_loop.h"
#include "core/internal/proc/child.h"
#include "core/internal/store/store.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWorktrees = 200;
constexpr int kCycle = 20;
constexpr int kRebaseCommits = 200;

void Die(const std::string& what) {
  fprintf(stderr, "diff_poller_bench: %s\n", what.c_str());
  exit(1);
}

double Cpu(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The children's user and system seconds from the second line of the
// shell's `times` ("0m0.12s 0m0.34s").
double ShellTimes(const std::string& out) {
  size_t nl = out.find('\n');
  std::string line = nl == std::string::npos ? "" : out.substr(nl + 1);
  double total = 0;
  for (size_t at = 0; (at = line.find('m', at)) != std::string::npos; at++) {
    size_t start = line.rfind(' ', at);
    int minutes = atoi(line.substr(start == std::string::npos ? 0 : start + 1, at).c_str());
    total += minutes * 60 + atof(line.c_str() + at + 1);
  }
  return total;
}

// Context switches of every thread of this process: each is a wake-up.
int64_t Wakeups() {
  int64_t n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
        n += atoll(line.substr(line.find(':') + 1).c_str());
      }
    }
  }
  closedir(d);
  return n;
}

class Bench {
 public:
  Bench() {
    root_ = tmp_.path();
    env_ = {"PATH=/usr/bin:/bin", "HOME=" + root_, "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null",
            "GIT_AUTHOR_NAME=b", "GIT_AUTHOR_EMAIL=b@b", "GIT_COMMITTER_NAME=b", "GIT_COMMITTER_EMAIL=b@b"};
    Sh(root_, "git init -q -b main origin.git --bare && git init -q -b main repo && cd repo && i=0; "
              "while [ $i -lt 2000 ]; do d=d$((i / 50)); [ $((i % 50)) -eq 0 ] && mkdir $d; "
              "printf 'line %s\\nmore\\n' $i > $d/f$i.txt; i=$((i+1)); done && git add . && git commit -qm base && "
              "git remote add origin \"$(cd .. && pwd)/origin.git\" && git push -q -u origin main && i=0; while [ $i -lt " +
                  std::to_string(kWorktrees) +
                  " ]; do git worktree add -q ../trees/w$i -b w$i origin/main; i=$((i+1)); done");
    auto st = store::Store::Open(ctx_, root_ + "/corvane.db");
    if (!st.ok()) Die(st.error().message());
    store_.emplace(std::move(*st));
    auto log = eventlog::Log::Open(root_ + "/events.jsonl");
    if (!log.ok()) Die(log.error().message());
    log_ = std::move(*log);
    bus_.emplace(log_.get(), events::kRingSize);
    store::Project p;
    p.ID = "p1";
    p.Name = "repo";
    p.Path = root_ + "/repo";
    p.BaseBranch = "main";
    p.WorktreeRoot = root_ + "/trees";
    p.WorkspaceDefault = "worktree";
    p.ConfigSource = "local";
    if (errs::Error err = store_->Projects().CreateProject(ctx_, p)) Die(err.message());
    for (int i = 0; i < kWorktrees; i++) {
      store::Workspace w;
      w.ID = Id(i);
      w.ProjectID = "p1";
      w.Kind = "worktree";
      w.Name = w.ID;
      w.Path = Tree(i);
      w.Branch = "w" + std::to_string(i);
      w.Status = "ready";
      if (errs::Error err = store_->Workspaces().CreateWorkspace(ctx_, w)) Die(err.message());
    }
    acts_.emplace(ActivitiesConfig{.Store = &*store_, .Bus = &*bus_});
  }

  static std::string Id(int i) { return "w" + std::to_string(i); }
  std::string Tree(int i) const { return root_ + "/trees/w" + std::to_string(i); }

  void Sh(const std::string& dir, const std::string& script) {
    proc::Command cmd;
    cmd.args = {"/bin/sh", "-c", script};
    cmd.dir = dir;
    cmd.env = env_;
    proc::Outcome out = proc::Run(ctx::Background(), cmd);
    if (out.error) Die(script + ": " + out.err + out.error.message());
  }

  std::unique_ptr<DiffPoller> Poller() {
    return std::make_unique<DiffPoller>(
        DiffPollerConfig{.Store = &*store_, .Git = [this] { return gitx::Git{env_}; }, .Acts = &*acts_});
  }

  // Milliseconds per run: wall, CPU of this process and its children, and
  // this process's own share of that CPU.
  struct Figure {
    double wall, cpu, self;
  };
  // Runs body n times.
  template <typename F>
  Figure Time(int n, F body) {
    double self0 = Cpu(RUSAGE_SELF), cpu0 = self0 + Cpu(RUSAGE_CHILDREN);
    auto t0 = Clock::now();
    for (int i = 0; i < n; i++) body();
    double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
    double self = (Cpu(RUSAGE_SELF) - self0) * 1000 / n;
    double cpu = (Cpu(RUSAGE_SELF) + Cpu(RUSAGE_CHILDREN) - cpu0) * 1000 / n;
    return {wall, cpu, self};
  }

  void Run() {
    auto poller = Poller();

    // 1. One measurement against one git status.
    proc::Command status;
    status.args = {"git", "-C", Tree(0), "--no-optional-locks", "status", "--porcelain=v2", "--branch"};
    status.env = gitx::Git{env_}.Environ({});
    Sh(Tree(0), "echo changed >> d0/f0.txt && echo new > new.txt && git commit -qam one && echo more >> d1/f50.txt");
    constexpr int kRuns = 30;
    Figure status_t = Time(kRuns, [&] {
      if (proc::Run(ctx::Background(), status).error) Die("git status");
    });
    Figure measure_t = Time(kRuns, [&] { poller->Measure(ctx_, Id(0)); });
    // The first measurement of a workspace, which has nothing to reuse.
    Figure first_t = Time(kRuns, [&] { Poller()->Measure(ctx_, Id(0)); });
    printf("1. one measurement          %7.1f ms wall %7.1f ms cpu (this process %.1f)\n", measure_t.wall, measure_t.cpu,
           measure_t.self);
    printf("   git status --porcelain=v2 %6.1f ms wall %7.1f ms cpu   ratio %.1fx wall, %.1fx cpu (goal <= 3)\n",
           status_t.wall, status_t.cpu, measure_t.wall / status_t.wall, measure_t.cpu / status_t.cpu);
    printf("   a first measurement      %7.1f ms wall %7.1f ms cpu   ratio %.1fx wall, %.1fx cpu (this process %.1f)\n",
           first_t.wall, first_t.cpu, first_t.wall / status_t.wall, first_t.cpu / status_t.cpu, first_t.self);

    // 2. One polling cycle over 20 idle worktrees.
    Figure cycle_t = Time(3, [&] {
      for (int i = 1; i <= kCycle; i++) poller->Measure(ctx_, Id(i));
    });
    printf("2. poll cycle, %d idle trees %6.0f ms wall %7.0f ms cpu (goal < 1000 ms cpu)\n", kCycle, cycle_t.wall,
           cycle_t.cpu);
    // The first of those three passes was each tree's first measurement:
    // the steady state of the 30 s cycle is a pass after one.
    Figure steady_t = Time(3, [&] {
      for (int i = 1; i <= kCycle; i++) poller->Measure(ctx_, Id(i));
    });
    printf("   once measured before     %6.0f ms wall %7.0f ms cpu (this process %.0f)\n", steady_t.wall, steady_t.cpu,
           steady_t.self);
    // The same trees' own git status, as the benchmark runs it above.
    Figure plain_t = Time(3, [&] {
      for (int i = 1; i <= kCycle; i++) {
        status.args[2] = Tree(i);
        if (proc::Run(ctx::Background(), status).error) Die("git status");
      }
    });
    printf("   %d x git status           %6.0f ms wall %7.0f ms cpu   ratio %.1fx cpu\n", kCycle, plain_t.wall, plain_t.cpu,
           steady_t.cpu / plain_t.cpu);

    // 3. Idle wake-ups: the poller and watcher tasks watching none, then
    // all 200 worktrees (each measured once, which starts its watch).
    constexpr auto kIdle = 10s;
    double rates[2];
    for (int watched : {0, 1}) {
      auto p = Poller();
      if (watched) {
        for (int i = 0; i < kWorktrees; i++) p->Measure(ctx_, Id(i));
      }
      auto [run_ctx, cancel] = ctx::WithCancel(ctx_);
      auto tasks = loop::TaskLoop::Start(2);
      if (!tasks.ok()) Die("start task loop: " + tasks.error().message());
      p->Start(run_ctx, **tasks);
      std::this_thread::sleep_for(1s);
      int64_t before = Wakeups();
      std::this_thread::sleep_for(kIdle);
      // This thread's own two wake-ups (the sleeps) are not counted apart:
      // they are the same in both runs.
      rates[watched] = static_cast<double>(Wakeups() - before) / std::chrono::duration<double>(kIdle).count();
      cancel();
      p->Stop();
      (*tasks)->Stop();
    }
    printf("3. idle wake-ups/s          none %.2f, %d watched %.2f   ratio %.2f (goal 1)\n", rates[0], kWorktrees,
           rates[1], rates[1] / (rates[0] > 0 ? rates[0] : 1));

    // 4. A rebase of 200 commits in one watched worktree, the poller and
    // watcher running. Each watcher notification is one measurement, which
    // asks for its git runner once: that is what is counted.
    Sh(Tree(5), "i=0; while [ $i -lt " + std::to_string(kRebaseCommits) +
                    " ]; do echo $i >> d2/f100.txt; git commit -qam c$i; i=$((i+1)); done");
    Sh(root_ + "/repo", "echo base >> d3/f150.txt && git commit -qam moved && git push -q origin main");
    Sh(Tree(5), "git fetch -q origin");
    {
      std::atomic<int> measured{0};
      auto p = std::make_unique<DiffPoller>(DiffPollerConfig{
          .Store = &*store_,
          .Git = [this, &measured] {
            measured++;
            return gitx::Git{env_};
          },
          .Acts = &*acts_});
      p->Measure(ctx_, Id(5));
      measured = 0;
      auto [run_ctx, cancel] = ctx::WithCancel(ctx_);
      auto tasks = loop::TaskLoop::Start(2);
      if (!tasks.ok()) Die("start task loop: " + tasks.error().message());
      p->Start(run_ctx, **tasks);
      double self0 = Cpu(RUSAGE_SELF), kids0 = Cpu(RUSAGE_CHILDREN);
      auto t0 = Clock::now();
      // The shell's `times` reports the CPU of the rebase alone.
      proc::Command rebase;
      rebase.args = {"/bin/sh", "-c", "git rebase -q origin/main >/dev/null 2>&1 && times"};
      rebase.dir = Tree(5);
      rebase.env = env_;
      proc::Outcome out = proc::Run(ctx_, rebase);
      if (out.error) Die("rebase: " + out.err);
      double rebase_s = std::chrono::duration<double>(Clock::now() - t0).count();
      std::this_thread::sleep_for(5s);  // the last debounce and measurement
      cancel();
      p->Stop();
      (*tasks)->Stop();
      double rebase_cpu = ShellTimes(out.out);
      // The poller's share: this process's threads and the git processes
      // of its measurements.
      double self = Cpu(RUSAGE_SELF) - self0 + (Cpu(RUSAGE_CHILDREN) - kids0 - rebase_cpu);
      int n = measured.load();
      double windows = rebase_s / std::chrono::duration<double>(kGitWatchDebounce).count();
      printf("4. rebase of %d commits     %.1f s, %d measurements (%.2f per 1 s window, goal <= 1)\n",
             kRebaseCommits, rebase_s, n, n / (windows > 1 ? windows : 1));
      printf("   poller+watcher cpu       %.0f ms vs the rebase's own %.0f ms; "
             "ratio %.3f (goal <= 0.1)\n",
             self * 1000, rebase_cpu * 1000, self / rebase_cpu);
    }
  }

 private:
  testsupport::TempDir tmp_;
  std::string root_;
  std::vector<std::string> env_;
  ctx::Context ctx_ = ctx::Background();
  std::optional<store::Store> store_;
  std::unique_ptr<eventlog::Log> log_;
  std::optional<events::Bus> bus_;
  std::optional<Activities> acts_;
};

}  // namespace
}  // namespace corvane::daemon

int main() {
  corvane::daemon::Bench b;
  b.Run();
  return 0;
}
