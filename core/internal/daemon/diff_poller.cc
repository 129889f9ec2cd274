#include "core/internal/daemon/diff_poller.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/loop/task_loop.h"
#include "core/internal/rpc/timestamp.h"
#include "core/internal/store/errors.h"
#include "core/internal/workspace/kinds.h"

namespace corvane::daemon {

namespace {

v1::GitOperationKind KindOf(const std::string& kind) {
  if (kind == "rebase") return v1::GIT_OPERATION_KIND_REBASE;
  if (kind == "merge") return v1::GIT_OPERATION_KIND_MERGE;
  if (kind == "cherry-pick") return v1::GIT_OPERATION_KIND_CHERRY_PICK;
  if (kind == "revert") return v1::GIT_OPERATION_KIND_REVERT;
  if (kind == "bisect") return v1::GIT_OPERATION_KIND_BISECT;
  return v1::GIT_OPERATION_KIND_UNSPECIFIED;
}

uint32_t Count(int64_t n) { return n < 0 ? 0 : static_cast<uint32_t>(n); }

}  // namespace

DiffPoller::DiffPoller(DiffPollerConfig config)
    : c_([&] {
        if (config.Interval <= clock::Duration::zero()) config.Interval = kDiffInterval;
        if (config.Debounce <= clock::Duration::zero()) config.Debounce = kGitWatchDebounce;
        return std::move(config);
      }()),
      watch_(c_.Log, c_.Debounce, [this](const std::string& id) { Request(id); }) {}

DiffPoller::~DiffPoller() { Stop(); }

void DiffPoller::SetOnBranch(Hook hook) {
  std::lock_guard lock(mu_);
  on_branch_ = std::move(hook);
}

void DiffPoller::SetOnHead(Hook hook) {
  std::lock_guard lock(mu_);
  on_head_ = std::move(hook);
}

void DiffPoller::Request(const std::string& workspace_id) {
  {
    std::lock_guard lock(mu_);
    pending_.insert(workspace_id);
  }
  passSoon();
}

void DiffPoller::FirstView(const std::string& workspace_id) {
  bool first;
  {
    std::lock_guard lock(mu_);
    first = viewed_.insert(workspace_id).second;
  }
  if (first) Request(workspace_id);
}

void DiffPoller::Forget(const std::string& workspace_id) {
  std::lock_guard lock(mu_);
  pending_.erase(workspace_id);
  viewed_.erase(workspace_id);
  commits_.erase(workspace_id);
  watch_.Forget(workspace_id);
}

void DiffPoller::LiveChanged() {
  std::lock_guard lock(mu_);
  if (tasks_ != nullptr) tasks_->Post([this] { armTick(); });
}

std::string DiffPoller::BaseCommit(const std::string& workspace_id) const {
  std::lock_guard lock(mu_);
  auto it = commits_.find(workspace_id);
  return it == commits_.end() ? "" : it->second.base;
}

void DiffPoller::Start(const ctx::Context& ctx, loop::TaskLoop& tasks) {
  {
    std::lock_guard lock(mu_);
    if (tasks_ != nullptr) return;
    ctx_ = ctx;
    tasks_ = &tasks;
    live_due_ = true;
    tasks.Post([this] { armTick(); });
  }
  watch_.Start(tasks);
  passSoon();
}

void DiffPoller::Stop() {
  loop::TaskLoop* tasks;
  {
    std::lock_guard lock(mu_);
    tasks = tasks_;
    tasks_ = nullptr;
  }
  if (tasks == nullptr) return;
  tasks->Call([this, tasks] {
    if (tick_ != 0) tasks->loop().Cancel(tick_);
    tick_ = 0;
  });
  watch_.Stop();
  std::unique_lock lock(mu_);
  passed_.wait(lock, [this] { return !passing_; });
}

void DiffPoller::armTick() {
  ctx::Context ctx;
  loop::TaskLoop* tasks;
  {
    std::lock_guard lock(mu_);
    if (tasks_ == nullptr) return;
    tasks = tasks_;
    ctx = ctx_;
  }
  if (tick_ != 0 || ctx.Done() || c_.Acts->LiveWorkspaces().empty()) return;
  tick_ = tasks->loop().Every(c_.Interval, [this, tasks, ctx] {
    // The timer runs only while some workspace has a live session.
    if (ctx.Done() || c_.Acts->LiveWorkspaces().empty()) {
      tasks->loop().Cancel(tick_);
      tick_ = 0;
      return;
    }
    {
      std::lock_guard lock(mu_);
      live_due_ = true;
    }
    passSoon();
  });
}

void DiffPoller::passSoon() {
  loop::TaskLoop* tasks;
  ctx::Context ctx;
  {
    std::lock_guard lock(mu_);
    if (tasks_ == nullptr || passing_) return;
    if (pending_.empty() && !live_due_) return;
    passing_ = true;
    tasks = tasks_;
    ctx = ctx_;
  }
  // git and the store block: on a worker, until nothing is left to measure.
  bool queued = tasks->Offload([this, ctx] {
    for (;;) {
      std::set<std::string> due;
      bool live;
      {
        std::lock_guard lock(mu_);
        if (tasks_ == nullptr || ctx.Done() || (pending_.empty() && !live_due_)) {
          passing_ = false;
          passed_.notify_all();
          return;
        }
        due.swap(pending_);
        live = live_due_;
        live_due_ = false;
      }
      if (live) {
        for (const std::string& id : c_.Acts->LiveWorkspaces()) due.insert(id);
      }
      for (const std::string& id : due) Measure(ctx, id);
    }
  });
  if (!queued) {
    // The workers are full: the next request or tick tries again.
    std::lock_guard lock(mu_);
    passing_ = false;
    passed_.notify_all();
  }
}

void DiffPoller::debug(const ctx::Context& ctx, std::string_view what, const std::string& id,
                       const errs::Error& err) const {
  if (!ctx.Done()) c_.Log.Debug(what, {{"workspace", id}, {"err", err}});
}

void DiffPoller::Measure(const ctx::Context& ctx, const std::string& workspace_id) {
  if (ctx.Done()) return;
  auto row = c_.Store->Workspace(ctx, workspace_id);
  if (!row.ok()) {
    if (!errs::Is(row.error(), store::ErrNotFound)) {
      c_.Log.Warn("read workspace for diff stats", {{"workspace", workspace_id}, {"err", row.error()}});
    }
    return;
  }
  if (row->Status != workspace::kStatusReady) return;
  auto project = c_.Store->Project(ctx, row->ProjectID);
  if (!project.ok() || project->BaseBranch.empty()) return;
  struct stat st;
  if (stat(row->Path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    watch_.Forget(workspace_id);
    c_.Acts->ClearDerived(ctx, workspace_id, /*drop_diff=*/true, /*drop_git=*/true);
    return;
  }

  const gitx::Git git = c_.Git ? c_.Git() : gitx::Git{};
  gitx::Operation op;
  if (auto dir = git.GitDir(ctx, row->Path); !dir.ok()) {
    debug(ctx, "git directory", workspace_id, dir.error());
  } else {
    watch_.Watch(workspace_id, *dir);
    if (auto found = git.Operation(ctx, row->Path, *dir); found.ok()) {
      op = *found;
    } else {
      debug(ctx, "git operation", workspace_id, found.error());
    }
  }
  const bool in_operation = KindOf(op.kind) != v1::GIT_OPERATION_KIND_UNSPECIFIED;

  // During an operation the stored branch is left alone.
  const bool branch_changed = !in_operation && followBranch(ctx, git, *row);

  Status status = gitStatus(ctx, git, *row, *project);
  if (status.drop) c_.Acts->ClearDerived(ctx, workspace_id, /*drop_diff=*/false, /*drop_git=*/true);
  if (status.status && in_operation) {
    v1::GitOperation* o = status.status->mutable_operation();
    o->set_kind(KindOf(op.kind));
    o->set_step(Count(op.step));
    o->set_steps(Count(op.steps));
    o->set_branch(op.branch);
    o->set_conflicts(op.conflicts);
  }

  auto [rev, label] = row->Kind == workspace::kKindWorktree && !in_operation
                          ? worktreeBase(ctx, git, *row, *project, status.remote_base)
                          : std::pair<std::string, std::string>{"HEAD", "HEAD"};
  std::optional<v1::DiffStats> diff;
  if (auto sum = git.DiffStat(ctx, row->Path, rev); !sum.ok()) {
    debug(ctx, "diff stats", workspace_id, sum.error());
  } else {
    diff.emplace();
    diff->set_files(Count(sum->files));
    diff->set_added(Count(sum->added));
    diff->set_removed(Count(sum->removed));
    diff->set_base(label);
    *diff->mutable_at() = rpc::Timestamp(clock::Now());
  }

  c_.Acts->SetDerived(ctx, workspace_id, diff ? &*diff : nullptr, status.status ? &*status.status : nullptr,
                      /*force=*/branch_changed);
  if (branch_changed) {
    Hook hook;
    {
      std::lock_guard lock(mu_);
      hook = on_branch_;
    }
    if (hook) hook(workspace_id);
  }
}

bool DiffPoller::followBranch(const ctx::Context& ctx, const gitx::Git& git, store::Workspace& row) {
  auto branch = git.CurrentBranch(ctx, row.Path);
  if (!branch.ok()) {
    debug(ctx, "current branch", row.ID, branch.error());
    return false;
  }
  if (*branch == row.Branch) return false;
  auto set = c_.Store->SetWorkspaceBranch(ctx, row.ID, row.Branch, *branch);
  if (!set.ok()) {
    c_.Log.Warn("store followed branch", {{"workspace", row.ID}, {"err", set.error()}});
    return false;
  }
  if (!*set) return false;
  if (errs::Error err = c_.Store->RecordBranch(ctx, row.ID, *branch, clock::Now())) {
    c_.Log.Warn("record branch", {{"workspace", row.ID}, {"err", err}});
  }
  row.Branch = *branch;
  row.CreatedBranch = false;
  return true;
}

errs::Result<std::optional<std::string>> DiffPoller::syncRef(const ctx::Context& ctx, const gitx::Git& git,
                                                             const store::Workspace& row,
                                                             const store::Project& project) {
  auto upstream = git.Upstream(ctx, row.Path);
  if (!upstream.ok()) return upstream.error();
  if (upstream->has_value()) {
    const std::string& up = **upstream;
    bool tracks_base = up == "origin/" + project.BaseBranch || up == project.BaseBranch;
    if (!tracks_base || row.Branch == project.BaseBranch) return *upstream;
  }
  // A feature branch made from the base tracks the base: compare it with
  // its own remote branch instead, once pushed.
  if (row.Branch.empty()) return std::optional<std::string>();
  auto exists = git.RemoteBranchExists(ctx, row.Path, "origin", row.Branch);
  if (!exists.ok()) return exists.error();
  if (!*exists) return std::optional<std::string>();
  return std::optional<std::string>("origin/" + row.Branch);
}

DiffPoller::Status DiffPoller::gitStatus(const ctx::Context& ctx, const gitx::Git& git,
                                         const store::Workspace& row, const store::Project& project) {
  v1::GitStatus s;
  *s.mutable_at() = rpc::Timestamp(clock::Now());
  bool failed = false, unborn = false;
  Commits now;
  auto fail = [&](std::string_view what, const errs::Error& err) {
    debug(ctx, what, row.ID, err);
    failed = true;
  };

  if (auto head = git.ResolveCommit(ctx, row.Path, "HEAD"); !head.ok()) {
    fail("resolve head", head.error());
  } else if (!head->has_value()) {
    unborn = true;
  } else {
    now.head = **head;
  }

  auto ref = syncRef(ctx, git, row, project);
  if (!ref.ok()) {
    fail("upstream", ref.error());
  } else if (ref->has_value()) {
    const std::string& up = **ref;
    s.set_upstream(up);
    if (auto c = git.ResolveCommit(ctx, row.Path, up); !c.ok()) {
      fail("resolve upstream", c.error());
    } else if (c->has_value()) {
      now.upstream = **c;
    }
    if (auto ab = git.AheadBehind(ctx, row.Path, "HEAD", up); !ab.ok()) {
      fail("ahead behind upstream", ab.error());
    } else {
      s.set_ahead_upstream(Count(ab->ahead));
      s.set_behind_upstream(Count(ab->behind));
    }
  }

  std::string base = project.BaseBranch;
  auto remote_base = git.RemoteBranchExists(ctx, row.Path, "origin", project.BaseBranch);
  if (!remote_base.ok()) {
    fail("remote base", remote_base.error());
  } else if (*remote_base) {
    base = "origin/" + project.BaseBranch;
    if (auto c = git.ResolveCommit(ctx, row.Path, "refs/remotes/" + base); !c.ok()) {
      fail("resolve base", c.error());
    } else if (c->has_value()) {
      now.base = **c;
    }
  }
  if (remote_base.ok() && *remote_base && ref.ok() && !ref->has_value() && !row.Branch.empty()) {
    s.set_unpublished(true);
  }
  bool base_set = false;
  if (auto ab = git.AheadBehind(ctx, row.Path, "HEAD", base); !ab.ok()) {
    fail("ahead behind base", ab.error());
  } else {
    s.set_base(base);
    s.set_ahead_base(Count(ab->ahead));
    s.set_behind_base(Count(ab->behind));
    base_set = true;
  }

  bool moved = false;
  Hook hook;
  {
    std::lock_guard lock(mu_);
    auto it = commits_.find(row.ID);
    moved = it != commits_.end() && (it->second.head != now.head || it->second.upstream != now.upstream);
    commits_[row.ID] = now;
    if (moved) hook = on_head_;
  }
  if (hook) hook(row.ID);

  Status out;
  out.remote_base = remote_base.ok() && *remote_base;
  if (ctx.Done()) return out;
  if (unborn || (failed && !base_set)) {
    out.drop = true;
  } else {
    out.status = std::move(s);
  }
  return out;
}

std::pair<std::string, std::string> DiffPoller::worktreeBase(const ctx::Context& ctx, const gitx::Git& git,
                                                             const store::Workspace& row,
                                                             const store::Project& project, bool remote_base) {
  if (!remote_base) return {"HEAD", "HEAD"};
  const std::string remote = "origin/" + project.BaseBranch;
  auto base = git.MergeBase(ctx, row.Path, remote, "HEAD");
  if (!base.ok() || !base->has_value()) return {"HEAD", "HEAD"};
  return {**base, remote};
}

}  // namespace corvane::daemon
