#include "core/internal/daemon/diff_poller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/gitx/ref_files.h"
#include "core/internal/loop/task_loop.h"
#include "core/internal/rpc/timestamp.h"
#include "core/internal/store/errors.h"
#include "core/internal/sys/fd.h"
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

int64_t Nanos(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// What identifies the work tree's ".git" entry: a folder by itself, a file
// (naming a worktree's git directory) by its times and size too. Zero when
// there is none.
std::array<int64_t, 6> DotGit(const std::string& path) {
  struct stat st;
  if (lstat((path + "/.git").c_str(), &st) != 0) return {};
  std::array<int64_t, 6> id{static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino), 1, 0, 0, 0};
  if (!S_ISDIR(st.st_mode)) {
    id[3] = Nanos(st.st_mtim);
    id[4] = Nanos(st.st_ctim);
    id[5] = static_cast<int64_t>(st.st_size);
  }
  return id;
}

// Appends how the file at rel under dir looks: its identity, size, mode
// and times, or "-" when there is none. False when it changed at or after
// since, so recently that an edit later within the file system's clock
// tick could leave all of that the same.
bool AddStamp(int dir, const std::string& rel, const timespec& since, std::string& key) {
  struct stat st;
  if (fstatat(dir, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return false;
    key += "-\n";
    return true;
  }
  if (Nanos(st.st_ctim) >= Nanos(since)) return false;
  key += std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " +
         std::to_string(st.st_size) + " " + std::to_string(Nanos(st.st_mtim)) + " " +
         std::to_string(Nanos(st.st_ctim)) + "\n";
  return true;
}

// What the work tree adds to a diff from a commit, as of the git status
// run after since: the records of its changed tracked files and the names
// of its untracked ones, each of those files on disk, and the index, HEAD
// and the branch's own ref they were read with. Equal keys, with the same
// commits compared, mean an equal diff. nullopt when it cannot tell: a
// submodule is listed or a file changed since.
std::optional<std::string> WorkTreeKey(const std::string& path, const std::string& git_dir,
                                       const gitx::WorkTreeStatus& st, const timespec& since) {
  // No stat tells what a submodule has checked out.
  if (st.submodules) return std::nullopt;
  std::string key = st.head + "\n" + st.branch + "\n" + st.changes + "\n";
  sys::Fd tree(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  sys::Fd git(open(git_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!tree || !git) return std::nullopt;
  if (!AddStamp(git.get(), "index", since, key) || !AddStamp(git.get(), "HEAD", since, key)) return std::nullopt;
  if (!st.branch.empty() &&
      !AddStamp(AT_FDCWD, gitx::CommonGitDir(git_dir) + "/refs/heads/" + st.branch, since, key)) {
    return std::nullopt;
  }
  for (const std::string& p : st.changed_paths) {
    key += p + "\n";
    if (!AddStamp(tree.get(), p, since, key)) return std::nullopt;
  }
  for (const std::string& p : st.untracked) {
    key += "? " + p + "\n";
    if (!AddStamp(tree.get(), p, since, key)) return std::nullopt;
  }
  return key;
}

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
  PassSoon();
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
  memos_.erase(workspace_id);
  watch_.Forget(workspace_id);
}

void DiffPoller::LiveChanged() {
  std::lock_guard lock(mu_);
  if (tasks_ != nullptr) tasks_->Post([this] { ArmTick(); });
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
    tasks.Post([this] { ArmTick(); });
  }
  watch_.Start(tasks);
  PassSoon();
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

void DiffPoller::ArmTick() {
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
    PassSoon();
  });
}

void DiffPoller::PassSoon() {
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

void DiffPoller::Debug(const ctx::Context& ctx, std::string_view what, const std::string& id,
                       const errs::Error& err) const {
  if (!ctx.Done()) c_.Log.Debug(what, {{"workspace", id}, {"err", err}});
}

void DiffPoller::Measure(const ctx::Context& ctx, const std::string& workspace_id) {
  if (ctx.Done()) return;
  auto row = c_.Store->Workspaces().Workspace(ctx, workspace_id);
  if (!row.ok()) {
    if (!errs::Is(row.error(), store::ErrNotFound)) {
      c_.Log.Warn("read workspace for diff stats", {{"workspace", workspace_id}, {"err", row.error()}});
    }
    return;
  }
  if (row->Status != workspace::kStatusReady) return;
  auto project = c_.Store->Projects().Project(ctx, row->ProjectID);
  if (!project.ok() || project->BaseBranch.empty()) return;
  struct stat folder;
  if (stat(row->Path.c_str(), &folder) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    watch_.Forget(workspace_id);
    c_.Acts->ClearDerived(ctx, workspace_id, /*drop_diff=*/true, /*drop_git=*/true);
    return;
  }

  const gitx::Git git = c_.Git ? c_.Git() : gitx::Git{};
  Memo memo;
  {
    std::lock_guard lock(mu_);
    if (auto it = memos_.find(workspace_id); it != memos_.end()) memo = it->second;
  }
  // Files changed from here on may not show in what is kept.
  timespec started{};
  clock_gettime(CLOCK_REALTIME_COARSE, &started);
  // One git status answers most of what follows; without it every answer
  // comes from its own query.
  std::optional<gitx::WorkTreeStatus> st;
  if (auto found = git.Tree().Status(ctx, row->Path); found.ok()) {
    st = std::move(*found);
  } else {
    Debug(ctx, "git status", workspace_id, found.error());
  }

  gitx::Operation op;
  if (auto dir = GitDir(ctx, git, row->Path, memo); !dir.ok()) {
    Debug(ctx, "git directory", workspace_id, dir.error());
  } else {
    watch_.Watch(workspace_id, *dir);
    if (st) {
      op = gitx::ReadOperation(*dir);
      op.conflicts = !op.kind.empty() && st->conflicts;
    } else if (auto found = git.Tree().Operation(ctx, row->Path, *dir); found.ok()) {
      op = *found;
    } else {
      Debug(ctx, "git operation", workspace_id, found.error());
    }
  }
  const bool in_operation = KindOf(op.kind) != v1::GIT_OPERATION_KIND_UNSPECIFIED;

  // "(detached)" may also be a branch's name: outside an operation that
  // one case is asked again.
  if (st && st->detached && !in_operation) {
    if (auto branch = git.Queries().CurrentBranch(ctx, row->Path); branch.ok()) {
      st->branch = *branch;
      st->detached = branch->empty();
    } else {
      st.reset();
    }
  }
  // During an operation the stored branch is left alone.
  const bool branch_changed = !in_operation && FollowBranch(ctx, git, *row, st ? &st->branch : nullptr);

  Status status = ReadGitStatus(ctx, git, *row, *project, st ? &*st : nullptr, memo);
  if (status.drop) c_.Acts->ClearDerived(ctx, workspace_id, /*drop_diff=*/false, /*drop_git=*/true);
  if (status.status && in_operation) {
    v1::GitOperation* o = status.status->mutable_operation();
    o->set_kind(KindOf(op.kind));
    o->set_step(Count(op.step));
    o->set_steps(Count(op.steps));
    o->set_branch(op.branch);
    o->set_conflicts(op.conflicts);
  }

  std::string label = "HEAD";
  errs::Result<gitx::DiffSummary> sum = gitx::DiffSummary{};
  const bool from_base = row->Kind == workspace::kKindWorktree && !in_operation;
  // The diff depends on the commits compared and on the work tree's files
  // git status listed: while all of those are as before, so is the diff.
  std::optional<std::string> key;
  if (st && status.status && !memo.git_dir.empty() &&
      (!from_base || !status.remote_base || !status.base_commit.empty())) {
    key = WorkTreeKey(row->Path, memo.git_dir, *st, started);
    if (key) {
      *key = (from_base ? "base " + status.base_commit : std::string("head")) + "\n" + memo.tips_digest + "\n" + *key;
    }
  }
  if (key && *key == memo.diff_key) {
    sum = memo.diff;
    label = memo.diff_label;
  } else if (from_base) {
    sum = WorktreeDiff(ctx, git, *row, *project, status, st ? &*st : nullptr, memo, label);
  } else {
    sum = DiffStat(ctx, git, row->Path, "HEAD", st ? &*st : nullptr, memo);
  }
  // Kept unless a failed query left the diff from HEAD in place of the
  // one from the merge base.
  memo.diff_key.clear();
  if (key && sum.ok() &&
      (label != "HEAD" || !from_base || !status.remote_base || memo.merge_key == status.base_commit + " " + st->head)) {
    memo.diff_key = std::move(*key);
    memo.diff = *sum;
    memo.diff_label = label;
  }
  std::optional<v1::DiffStats> diff;
  if (!sum.ok()) {
    Debug(ctx, "diff stats", workspace_id, sum.error());
  } else {
    diff.emplace();
    diff->set_files(Count(sum->files));
    diff->set_added(Count(sum->added));
    diff->set_removed(Count(sum->removed));
    diff->set_base(label);
    *diff->mutable_at() = rpc::Timestamp(clock::Now());
  }
  {
    std::lock_guard lock(mu_);
    memos_[workspace_id] = std::move(memo);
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

bool DiffPoller::FollowBranch(const ctx::Context& ctx, const gitx::Git& git, store::Workspace& row,
                              const std::string* current) {
  auto branch = current ? errs::Result<std::string>(*current) : git.Queries().CurrentBranch(ctx, row.Path);
  if (!branch.ok()) {
    Debug(ctx, "current branch", row.ID, branch.error());
    return false;
  }
  if (*branch == row.Branch) return false;
  auto set = c_.Store->Branches().SetWorkspaceBranch(ctx, row.ID, row.Branch, *branch);
  if (!set.ok()) {
    c_.Log.Warn("store followed branch", {{"workspace", row.ID}, {"err", set.error()}});
    return false;
  }
  if (!*set) return false;
  if (errs::Error err = c_.Store->Branches().RecordBranch(ctx, row.ID, *branch, clock::Now())) {
    c_.Log.Warn("record branch", {{"workspace", row.ID}, {"err", err}});
  }
  row.Branch = *branch;
  row.CreatedBranch = false;
  return true;
}

errs::Result<std::optional<std::string>> DiffPoller::SyncRef(const ctx::Context& ctx, const gitx::Git& git,
                                                             const store::Workspace& row,
                                                             const store::Project& project) {
  auto upstream = git.Queries().Upstream(ctx, row.Path);
  if (!upstream.ok()) return upstream.error();
  if (upstream->has_value()) {
    const std::string& up = **upstream;
    bool tracks_base = up == "origin/" + project.BaseBranch || up == project.BaseBranch;
    if (!tracks_base || row.Branch == project.BaseBranch) return *upstream;
  }
  // A feature branch made from the base tracks the base: compare it with
  // its own remote branch instead, once pushed.
  if (row.Branch.empty()) return std::optional<std::string>();
  auto exists = git.Queries().RemoteBranchExists(ctx, row.Path, "origin", row.Branch);
  if (!exists.ok()) return exists.error();
  if (!*exists) return std::optional<std::string>();
  return std::optional<std::string>("origin/" + row.Branch);
}

DiffPoller::Status DiffPoller::ReadGitStatus(const ctx::Context& ctx, const gitx::Git& git,
                                         const store::Workspace& row, const store::Project& project,
                                         const gitx::WorkTreeStatus* st, Memo& memo) {
  if (st) {
    if (std::optional<Status> out = StatusFrom(ctx, git, row, project, *st, memo)) return std::move(*out);
  }
  v1::GitStatus s;
  *s.mutable_at() = rpc::Timestamp(clock::Now());
  bool failed = false, unborn = false;
  Commits now;
  auto fail = [&](std::string_view what, const errs::Error& err) {
    Debug(ctx, what, row.ID, err);
    failed = true;
  };

  if (auto head = git.Queries().ResolveCommit(ctx, row.Path, "HEAD"); !head.ok()) {
    fail("resolve head", head.error());
  } else if (!head->has_value()) {
    unborn = true;
  } else {
    now.head = **head;
  }

  auto ref = SyncRef(ctx, git, row, project);
  if (!ref.ok()) {
    fail("upstream", ref.error());
  } else if (ref->has_value()) {
    const std::string& up = **ref;
    s.set_upstream(up);
    if (auto c = git.Queries().ResolveCommit(ctx, row.Path, up); !c.ok()) {
      fail("resolve upstream", c.error());
    } else if (c->has_value()) {
      now.upstream = **c;
    }
    if (auto ab = git.Queries().AheadBehind(ctx, row.Path, "HEAD", up); !ab.ok()) {
      fail("ahead behind upstream", ab.error());
    } else {
      s.set_ahead_upstream(Count(ab->ahead));
      s.set_behind_upstream(Count(ab->behind));
    }
  }

  std::string base = project.BaseBranch;
  auto remote_base = git.Queries().RemoteBranchExists(ctx, row.Path, "origin", project.BaseBranch);
  if (!remote_base.ok()) {
    fail("remote base", remote_base.error());
  } else if (*remote_base) {
    base = "origin/" + project.BaseBranch;
    if (auto c = git.Queries().ResolveCommit(ctx, row.Path, "refs/remotes/" + base); !c.ok()) {
      fail("resolve base", c.error());
    } else if (c->has_value()) {
      now.base = **c;
    }
  }
  if (remote_base.ok() && *remote_base && ref.ok() && !ref->has_value() && !row.Branch.empty()) {
    s.set_unpublished(true);
  }
  bool base_set = false;
  if (auto ab = git.Queries().AheadBehind(ctx, row.Path, "HEAD", base); !ab.ok()) {
    fail("ahead behind base", ab.error());
  } else {
    s.set_base(base);
    s.set_ahead_base(Count(ab->ahead));
    s.set_behind_base(Count(ab->behind));
    base_set = true;
  }

  RecordCommits(row.ID, now);

  Status out;
  out.remote_base = remote_base.ok() && *remote_base;
  out.base_commit = now.base;
  if (ctx.Done()) return out;
  if (unborn || (failed && !base_set)) {
    out.drop = true;
  } else {
    out.status = std::move(s);
  }
  return out;
}

void DiffPoller::RecordCommits(const std::string& workspace_id, const Commits& now) {
  Hook hook;
  {
    std::lock_guard lock(mu_);
    auto it = commits_.find(workspace_id);
    bool moved = it != commits_.end() && (it->second.head != now.head || it->second.upstream != now.upstream);
    commits_[workspace_id] = now;
    if (moved) hook = on_head_;
  }
  if (hook) hook(workspace_id);
}

std::optional<DiffPoller::Status> DiffPoller::StatusFrom(const ctx::Context& ctx, const gitx::Git& git,
                                                         const store::Workspace& row,
                                                         const store::Project& project,
                                                         const gitx::WorkTreeStatus& st, Memo& memo) {
  if (st.head.empty()) return std::nullopt;
  const std::string base_ref = "refs/remotes/origin/" + project.BaseBranch;
  const std::string own_ref = "refs/remotes/origin/" + row.Branch;
  std::vector<std::string> refs = {base_ref, "refs/heads/" + project.BaseBranch};
  if (!st.branch.empty()) refs.push_back("refs/heads/" + st.branch);
  if (!row.Branch.empty()) refs.push_back(own_ref);
  // The refs' files read as they did: the tips found then still hold. Of
  // the checked-out branch only its upstream is used, which lives in the
  // configuration: its own commits do not count.
  std::optional<std::string> digest;
  if (!memo.git_dir.empty()) {
    std::vector<std::string> read;
    for (const std::string& r : refs) {
      if (r != "refs/heads/" + st.branch || st.branch == project.BaseBranch) read.push_back(r);
    }
    digest = gitx::RefFilesDigest(memo.git_dir, read);
    if (digest) {
      for (const std::string& r : refs) *digest += r + "\n";
    }
  }
  errs::Result<gitx::RefTips> tips = memo.tips;
  if (!digest || *digest != memo.tips_digest) {
    tips = git.Tree().RefTips(ctx, row.Path, refs);
    if (!tips.ok()) {
      Debug(ctx, "refs", row.ID, tips.error());
      return std::nullopt;
    }
    memo.tips_digest = digest.value_or("");
    memo.tips = *tips;
  }
  // The commit of a ref asked for; empty when it does not exist.
  auto commit = [&](const std::string& ref) {
    auto it = tips->find(ref);
    return it == tips->end() ? std::string() : it->second.commit;
  };

  v1::GitStatus s;
  *s.mutable_at() = rpc::Timestamp(clock::Now());
  Commits now;
  now.head = st.head;

  std::string upstream, upstream_commit;
  if (!st.branch.empty()) {
    auto it = tips->find("refs/heads/" + st.branch);
    if (it == tips->end()) return std::nullopt;
    if (!it->second.upstream.empty()) {
      upstream = it->second.upstream_short;
      upstream_commit = commit(it->second.upstream);
      // Not among the refs asked for, or gone: the single queries say which.
      if (upstream_commit.empty() || upstream.empty()) return std::nullopt;
    }
  }
  // SyncRef on what is known.
  std::string ref, ref_commit;
  const bool tracks_base = upstream == "origin/" + project.BaseBranch || upstream == project.BaseBranch;
  if (!upstream.empty() && (!tracks_base || row.Branch == project.BaseBranch)) {
    ref = upstream;
    ref_commit = upstream_commit;
  } else if (!row.Branch.empty() && !commit(own_ref).empty()) {
    ref = "origin/" + row.Branch;
    ref_commit = commit(own_ref);
  }

  const std::string base_commit = commit(base_ref);
  const bool remote_base = !base_commit.empty();
  const std::string compared = remote_base ? base_commit : commit("refs/heads/" + project.BaseBranch);
  if (compared.empty()) return std::nullopt;

  // Counts depend only on the two commits: the last ones are kept.
  auto count = [&](const std::string& other, Counted& slot) -> errs::Result<gitx::AheadBehindCounts> {
    std::string key = st.head + " " + other;
    if (slot.key == key) return slot.counts;
    auto ab = git.Queries().AheadBehind(ctx, row.Path, st.head, other);
    if (ab.ok()) slot = Counted{key, *ab};
    return ab;
  };
  bool failed = false;
  std::optional<gitx::AheadBehindCounts> counted;  // against ref_commit
  if (!ref.empty()) {
    s.set_upstream(ref);
    now.upstream = ref_commit;
    // git status counted against the configured upstream already.
    errs::Result<gitx::AheadBehindCounts> ab = gitx::AheadBehindCounts{.ahead = st.ahead, .behind = st.behind};
    if (ref != st.upstream || ref != upstream || !st.has_counts) ab = count(ref_commit, memo.upstream);
    if (!ab.ok()) {
      Debug(ctx, "ahead behind upstream", row.ID, ab.error());
      failed = true;
    } else {
      counted = *ab;
      s.set_ahead_upstream(Count(ab->ahead));
      s.set_behind_upstream(Count(ab->behind));
    }
  }
  if (remote_base) now.base = base_commit;
  if (remote_base && ref.empty() && !row.Branch.empty()) s.set_unpublished(true);
  bool base_set = false;
  // The base may be the upstream counted already, here or by git status.
  errs::Result<gitx::AheadBehindCounts> ab = gitx::AheadBehindCounts{.ahead = st.ahead, .behind = st.behind};
  if (counted && ref_commit == compared) {
    ab = *counted;
  } else if (!st.has_counts || upstream.empty() || upstream != st.upstream || upstream_commit != compared) {
    ab = count(compared, memo.base);
  }
  if (!ab.ok()) {
    Debug(ctx, "ahead behind base", row.ID, ab.error());
    failed = true;
  } else {
    s.set_base(remote_base ? "origin/" + project.BaseBranch : project.BaseBranch);
    s.set_ahead_base(Count(ab->ahead));
    s.set_behind_base(Count(ab->behind));
    base_set = true;
  }

  RecordCommits(row.ID, now);

  Status out;
  out.remote_base = remote_base;
  out.base_commit = now.base;
  if (ctx.Done()) return out;
  if (failed && !base_set) {
    out.drop = true;
  } else {
    out.status = std::move(s);
  }
  return out;
}

std::pair<std::string, std::string> DiffPoller::WorktreeBase(const ctx::Context& ctx, const gitx::Git& git,
                                                             const store::Workspace& row,
                                                             const store::Project& project, const Status& status,
                                                             const gitx::WorkTreeStatus* st, Memo& memo) {
  if (!status.remote_base) return {"HEAD", "HEAD"};
  const std::string remote = "origin/" + project.BaseBranch;
  if (st && !st->head.empty() && !status.base_commit.empty()) {
    // The merge base of two commits never changes: the last one is kept.
    std::string key = status.base_commit + " " + st->head;
    if (memo.merge_key != key) {
      auto base = git.Queries().MergeBase(ctx, row.Path, status.base_commit, st->head);
      if (!base.ok()) return {"HEAD", "HEAD"};
      memo.merge_key = key;
      memo.merge_base = base->value_or("");
    }
    if (memo.merge_base.empty()) return {"HEAD", "HEAD"};
    return {memo.merge_base, remote};
  }
  auto base = git.Queries().MergeBase(ctx, row.Path, remote, "HEAD");
  if (!base.ok() || !base->has_value()) return {"HEAD", "HEAD"};
  return {**base, remote};
}

errs::Result<gitx::DiffSummary> DiffPoller::WorktreeDiff(const ctx::Context& ctx, const gitx::Git& git,
                                                         const store::Workspace& row, const store::Project& project,
                                                         const Status& status, const gitx::WorkTreeStatus* st,
                                                         Memo& memo, std::string& label) {
  if (st && !st->head.empty() && status.remote_base && !status.base_commit.empty()) {
    // A diff from the merge base of two new commits needs no merge base
    // asked first, when there is exactly one.
    std::string key = status.base_commit + " " + st->head;
    std::optional<gitx::DiffSummary> found;
    if (!st->changed && memo.base_key == key) {
      found = memo.base_tree;
    } else if (memo.merge_key != key) {
      auto sum = git.Tree().DiffNumstatFromMergeBase(ctx, row.Path, status.base_commit, st->changed ? "" : st->head);
      if (sum.ok()) found = *sum;
      if (sum.ok() && !st->changed) {
        memo.base_key = key;
        memo.base_tree = *sum;
      }
    }
    if (found) {
      label = "origin/" + project.BaseBranch;
      return WithUntracked(row.Path, *st, *found);
    }
  }
  auto [rev, base_label] = WorktreeBase(ctx, git, row, project, status, st, memo);
  label = base_label;
  return DiffStat(ctx, git, row.Path, rev, st, memo);
}

errs::Result<gitx::DiffSummary> DiffPoller::WithUntracked(const std::string& path, const gitx::WorkTreeStatus& st,
                                                          gitx::DiffSummary sum) {
  std::vector<std::string_view> untracked(st.untracked.begin(), st.untracked.end());
  auto counted = gitx::CountUntracked(path, untracked);
  if (!counted.ok()) return counted.error();
  sum.files += counted->first;
  sum.added += counted->second;
  return sum;
}

errs::Result<std::string> DiffPoller::GitDir(const ctx::Context& ctx, const gitx::Git& git, const std::string& path,
                                             Memo& memo) {
  // git finds the directory through the ".git" entry: while that is the
  // same and the directory is still there, so is the answer.
  std::array<int64_t, 6> dot_git = DotGit(path);
  struct stat st;
  if (dot_git[2] != 0 && memo.path == path && memo.dot_git == dot_git && !memo.git_dir.empty() &&
      stat(memo.git_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return memo.git_dir;
  }
  auto dir = git.Queries().GitDir(ctx, path);
  memo.path = path;
  memo.dot_git = dot_git;
  memo.git_dir = dir.ok() ? *dir : "";
  return dir;
}

errs::Result<gitx::DiffSummary> DiffPoller::DiffStat(const ctx::Context& ctx, const gitx::Git& git,
                                                     const std::string& path, const std::string& rev,
                                                     const gitx::WorkTreeStatus* st, Memo& memo) {
  if (!st) return git.Tree().DiffStat(ctx, path, rev);
  errs::Result<gitx::DiffSummary> sum = gitx::DiffSummary{};
  if (st->changed || st->head.empty()) {
    sum = git.Tree().DiffNumstat(ctx, path, rev);
  } else if (rev != "HEAD" && rev != st->head) {
    // Every tracked file is as HEAD has it: the diff depends only on the
    // two commits, and the last one is kept.
    std::string key = rev + " " + st->head;
    if (memo.tree_key != key) {
      sum = git.Tree().DiffNumstat(ctx, path, rev);
      if (!sum.ok()) return sum.error();
      memo.tree_key = key;
      memo.tree = *sum;
    }
    sum = memo.tree;
  }
  if (!sum.ok()) return sum.error();
  return WithUntracked(path, *st, *sum);
}

}  // namespace corvane::daemon
