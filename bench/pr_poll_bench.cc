// Forge requests of the pull-request poller in one simulated hour: 200
// workspaces in 10 repositories with one event subscriber, against one
// lookup per workspace per minute (goal: at most a twentieth of those).
//
//   cmake --preset bench && ninja -C build/bench pr_poll_bench && build/bench/bench/pr_poll_bench
//
// The poller runs on a real store and real git checkouts whose origin is on
// github.com; the clock is injected and stepped by the poller's tick, and
// the forge is a fake that counts every request it gets. Three mixes of
// pull requests are measured in one run: every workspace with an open pull
// request, the same with the viewed workspace's CI pending, half of the
// repositories with none open, and every one open on a host that has
// stacks (one stack lookup per pull request; a host without answers the
// first lookup of a repository with "no stacks", which holds the others
// off for a day).
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/internal/daemon/pr_poller.h"
#include "core/internal/daemon/pr_schedule.h"
#include "core/internal/forge/errors.h"
#include "core/internal/forge/types.h"
#include "core/internal/store/store.h"
#include "core/internal/proc/child.h"
#include "core/internal/testsupport/temp_dir.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;

constexpr int kRepos = 10;
constexpr int kPerRepo = 20;
constexpr auto kHour = 1h;

void Die(const std::string& what) {
  fprintf(stderr, "pr_poll_bench: %s\n", what.c_str());
  exit(1);
}

// git with no user or system configuration.
std::vector<std::string> GitEnv(const std::string& home) {
  return {"PATH=/usr/bin:/bin", "HOME=" + home, "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null",
          "GIT_AUTHOR_NAME=b", "GIT_AUTHOR_EMAIL=b@b", "GIT_COMMITTER_NAME=b", "GIT_COMMITTER_EMAIL=b@b"};
}

void Sh(const std::string& root, const std::string& script) {
  proc::Command cmd;
  cmd.args = {"/bin/sh", "-c", script};
  cmd.dir = root;
  cmd.env = GitEnv(root);
  proc::Outcome out = proc::Run(ctx::Background(), cmd);
  if (out.error) Die(script + ": " + out.err + out.error.message());
}

// Answers every branch with a pull request of the wanted state, and counts
// the requests.
class CountingForge : public forge::Forge {
 public:
  errs::Result<forge::Result> Fetch(const ctx::Context&, const forge::Query& q) override {
    requests++;
    forge::Result r;
    for (const std::string& b : q.branches) {
      if (auto cr = For(q.repo, b)) r.by_branch[b] = *cr;
    }
    for (int64_t n : q.numbers) {
      std::lock_guard lock(mu);
      if (auto it = by_number.find(q.repo.name + "#" + std::to_string(n)); it != by_number.end()) {
        r.by_number[n] = it->second;
      }
    }
    r.default_branch = "main";
    r.rate = forge::RateLimit{.remaining = 4000, .reset_at = {}};
    return r;
  }
  errs::Result<forge::OpenLists> ListOpen(const ctx::Context&, const forge::Repo&, const std::string&) override {
    requests++;
    return forge::OpenLists{};
  }
  errs::Result<std::optional<forge::Stack>> Stacks(const ctx::Context&, const forge::Repo&, int64_t) override {
    requests++;
    if (!stacks_enabled) return errs::Wrap(forge::ErrStacksDisabled, "read stack");
    return std::optional<forge::Stack>{};
  }

  std::optional<forge::ChangeRequest> For(const forge::Repo& repo, const std::string& branch) {
    if (closed_repos.contains(repo.name)) return std::nullopt;
    forge::ChangeRequest cr;
    cr.number = std::stoll(branch.substr(branch.rfind('-') + 1));
    cr.url = "https://github.com/octo/" + repo.name + "/pull/" + std::to_string(cr.number);
    cr.title = branch;
    cr.state = forge::ChangeState::kOpen;
    cr.head_branch = branch;
    cr.head_owner = "octo";
    cr.head_commit = std::string(40, 'a');
    cr.base_branch = "main";
    cr.ci.state = ci_pending ? forge::CIState::kPending : forge::CIState::kPassing;
    std::lock_guard lock(mu);
    by_number[repo.name + "#" + std::to_string(cr.number)] = cr;
    return cr;
  }

  std::atomic<int64_t> requests{0};
  std::set<std::string> closed_repos;
  bool ci_pending = false;
  bool stacks_enabled = false;
  std::mutex mu;
  std::map<std::string, forge::ChangeRequest> by_number;
};

struct Mix {
  const char* name;
  bool ci_pending;     // the viewed workspace's CI stays pending
  int repos_without;   // repositories with no pull request at all
  bool stacks;         // the host has stacks (but none of these is in one)
};

// One simulated hour of the poller's ticks for the mix; each mix has a
// store of its own, named by number.
int64_t Hour(const std::string& root, int number, const Mix& mix) {
  auto st = store::Store::Open(ctx::Background(), root + "/" + std::to_string(number) + ".db", log::Logger());
  if (!st.ok()) Die("open store: " + st.error().message());
  auto forge = std::make_shared<CountingForge>();
  forge->ci_pending = mix.ci_pending;
  forge->stacks_enabled = mix.stacks;
  for (int r = 0; r < mix.repos_without; r++) forge->closed_repos.insert("tool" + std::to_string(r));
  const ctx::Context ctx = ctx::Background();
  for (int r = 0; r < kRepos; r++) {
    store::Project p;
    p.ID = "p" + std::to_string(r);
    p.Name = "tool" + std::to_string(r);
    p.Path = root + "/tool" + std::to_string(r);
    p.BaseBranch = "main";
    p.PRPolling = true;
    p.WorkspaceDefault = "worktree";
    p.ConfigSource = "local";
    p.WorktreeRoot = root + "/worktrees";
    p.CreatedAt = clock::Now();
    if (errs::Error err = st->Projects().CreateProject(ctx, p)) Die("create project: " + err.message());
    for (int i = 0; i < kPerRepo; i++) {
      store::Workspace w;
      w.ID = p.ID + "-w" + std::to_string(i);
      w.ProjectID = p.ID;
      w.Kind = "worktree";
      w.Name = "w" + std::to_string(i);
      w.Path = p.Path;
      w.Branch = "feature-" + std::to_string(100 + i);
      w.Status = "ready";
      w.CreatedAt = clock::Now();
      if (errs::Error err = st->Workspaces().CreateWorkspace(ctx, w)) Die("create workspace: " + err.message());
    }
  }
  v1::ForgeHost host;
  host.set_host("github.com");
  host.set_kind(v1::FORGE_KIND_GITHUB);
  host.set_state(v1::FORGE_HOST_STATE_OK);
  clock::Time now = clock::Time::FromUnixMilli(1'800'000'000'000);
  PRPoller poller(PRPollerConfig{
      .Log = log::Logger(),
      .Store = &*st,
      .Git = [root] { return gitx::Git{.env = GitEnv(root)}; },
      .Republish = {},
      .Hosts = [host] { return std::vector<v1::ForgeHost>{host}; },
      .ForgeFor = [forge](const ctx::Context&, const forge::Repo&) -> errs::Result<std::shared_ptr<forge::Forge>> {
        return std::shared_ptr<forge::Forge>(forge);
      },
      .Report = {},
      .ForgetRefusals = {},
      .Clients = [] { return int64_t{1}; },
      .Viewed = [](const ctx::Context&) { return std::string("p0-w0"); },
      .Now = [&now] { return now; },
  });
  // The task's ticks, one kPRTick apart, over one hour.
  const clock::Time end = now.Add(kHour);
  while (now < end) {
    poller.Step(ctx);
    now = now.Add(kPRTick);
  }
  return forge->requests.load();
}

}  // namespace
}  // namespace corvane::daemon

int main() {
  using namespace corvane;
  // In memory where there is room: the store's syncs are not what is measured.
  const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  testsupport::TempDir temp(base.string());
  const std::string root = temp.path();
  for (int r = 0; r < daemon::kRepos; r++) {
    const std::string n = std::to_string(r);
    daemon::Sh(root, "git init -q -b main tool" + n + " && cd tool" + n +
                         " && git commit -q --allow-empty -m base"
                         " && git remote add origin https://github.com/octo/tool" + n + ".git");
  }
  const int64_t baseline = int64_t{daemon::kRepos} * daemon::kPerRepo * 60;
  printf("%-42s %10s %10s %8s\n", "mix", "requests", "baseline", "ratio");
  const daemon::Mix mixes[] = {
      {"every workspace with an open pull request", false, 0, false},
      {"the same, viewed workspace's CI pending", true, 0, false},
      {"half the repositories with none", false, daemon::kRepos / 2, false},
      {"every one open, the host has stacks", false, 0, true},
  };
  int number = 0;
  for (const daemon::Mix& mix : mixes) {
    const int64_t n = daemon::Hour(root, number++, mix);
    printf("%-42s %10lld %10lld %8.4f  (goal <= 0.05)\n", mix.name, static_cast<long long>(n),
           static_cast<long long>(baseline), static_cast<double>(n) / static_cast<double>(baseline));
    fflush(stdout);
  }
  return 0;
}
