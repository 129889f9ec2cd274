// DiffPoller: keeps the diff statistics and git status of the workspaces
// that matter current, follows branches switched by hand, and hands every
// measurement to the activity tracker, which decides what to republish.
//
//   DiffPoller diffs({.Log = logger, .Store = &st, .Git = [&] { return gitx::Git{env}; }, .Acts = &acts});
//   diffs.Start(daemon_ctx, tasks);   // on the daemon's task loop
//   diffs.Request(workspace_id);      // from any thread: measure soon
//   ...
//   diffs.Stop();
//
// A workspace is measured at start and every Interval while the tracker
// shows a live session in it, when its git directory changes (the watcher
// debounces: 1 s of quiet, at most 4 s), when one of its sessions ends, and
// the first time it is seen viewed. Measuring runs on one of the task
// loop's workers, one pass at a time and one workspace at a time; requests
// made meanwhile are served by the next pass, each workspace once. The
// interval timer and the git directory watcher live on the loop; while no
// workspace has a live session the timer is not armed and nothing wakes
// until a request comes.
//
// A measurement rests on one git status and one for-each-ref; counts, the
// merge base and the diff of a clean tree depend only on commits and are
// kept from the last measurement while those commits stay, and the refs
// while the files they are read from stay the same. The diff of a changed
// tree is kept while git status lists the same entries and each listed
// file, the index and HEAD are unchanged on disk since before the last
// measurement began. A workspace whose git state and listed files did not
// change costs the one git status. When they cannot answer, each figure
// comes from its own query.
//
// Thread safety: every method may be called from any thread. The poller's
// lock guards only its own sets and maps and is never held while calling
// git, the store, the tracker or the hooks.
#ifndef CORVANE_DAEMON_DIFF_POLLER_H_
#define CORVANE_DAEMON_DIFF_POLLER_H_

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/context.h"
#include "core/internal/daemon/activities.h"
#include "core/internal/gitwatch/watcher.h"
#include "core/internal/gitx/git.h"
#include "core/internal/log/logger.h"
#include "core/internal/loop/loop.h"
#include "core/internal/store/store.h"

namespace corvane::loop {
class TaskLoop;
}  // namespace corvane::loop

namespace corvane::daemon {

inline constexpr clock::Duration kDiffInterval = std::chrono::seconds(30);
inline constexpr clock::Duration kGitWatchDebounce = std::chrono::seconds(1);

struct DiffPollerConfig {
  corvane::log::Logger Log{};
  store::Store* Store = nullptr;
  // The git runner, with the daemon's captured login environment.
  std::function<gitx::Git()> Git{};
  Activities* Acts = nullptr;
  clock::Duration Interval{};  // zero or less: kDiffInterval
  clock::Duration Debounce{};  // of the watcher; zero or less: kGitWatchDebounce
};

class DiffPoller {
 public:
  using Hook = std::function<void(const std::string& workspace_id)>;

  explicit DiffPoller(DiffPollerConfig config);
  // Stops.
  ~DiffPoller();
  DiffPoller(const DiffPoller&) = delete;
  DiffPoller& operator=(const DiffPoller&) = delete;

  // Called after a branch switch made by hand was stored, and when a
  // workspace's head or upstream commit moved (not on its first
  // measurement). Set at any time; unset calls nothing.
  void SetOnBranch(Hook hook);
  void SetOnHead(Hook hook);

  // Measure the workspace soon; any number of requests before the next
  // pass measure it once. Never blocks.
  void Request(const std::string& workspace_id);
  // Requests the workspace the first time it is seen viewed.
  void FirstView(const std::string& workspace_id);
  // Drops everything kept of the workspace and stops watching it.
  void Forget(const std::string& workspace_id);
  // The tracker saw a workspace gain its first live session: arms the
  // interval timer if it is not armed.
  void LiveChanged();
  // The base commit found by the workspace's last measurement; empty when
  // none.
  std::string BaseCommit(const std::string& workspace_id) const;

  // Measures on tasks until ctx ends or Stop: the live workspaces at once,
  // then as described above. Start once; tasks must outlive Stop.
  void Start(const ctx::Context& ctx, loop::TaskLoop& tasks);
  // Takes the timer and the watcher off the loop and waits for a pass in
  // progress; no pass starts afterwards. Before or after the task loop
  // stops. Idempotent.
  void Stop();

  // One measurement of the workspace, on the caller's thread; a pass's
  // job. Exposed for benchmarks and tests.
  void Measure(const ctx::Context& ctx, const std::string& workspace_id);

 private:
  struct Commits {
    std::string head, upstream, base;
  };
  struct Status {
    std::optional<v1::GitStatus> status;  // none: leave or drop
    bool drop = false;
    bool remote_base = false;  // origin's copy of the base branch exists
    std::string base_commit;   // its commit, when known
  };
  // A pair of commits and the count found for them.
  struct Counted {
    std::string key;
    gitx::AheadBehindCounts counts;
  };
  // What a workspace's last measurement learnt that the next may reuse:
  // its git directory while the work tree's ".git" entry is unchanged, the
  // ref tips while the files they come from read the same, and answers
  // that depend only on the commits they were asked about.
  struct Memo {
    std::string path, git_dir;
    std::array<int64_t, 6> dot_git{};  // the ".git" entry's identity and times
    Counted upstream, base;
    std::string merge_key, merge_base;  // merge_base empty: none
    std::string tree_key;               // the two commits tree compares
    gitx::DiffSummary tree;             // their diff, for a clean work tree
    std::string base_key;               // origin's base and the head, for a clean work tree:
    gitx::DiffSummary base_tree;        // the diff from their merge base
    std::string tips_digest;            // of the files the tips were read from
    gitx::RefTips tips;
    std::string diff_key;               // what the diff below was measured from
    gitx::DiffSummary diff;             // the last diff, and its label
    std::string diff_label;
  };

  // current: the branch git status named, or null to ask for it.
  bool FollowBranch(const ctx::Context& ctx, const gitx::Git& git, store::Workspace& row,
                    const std::string* current);
  // From the one git status when given and enough, else query by query.
  Status ReadGitStatus(const ctx::Context& ctx, const gitx::Git& git, const store::Workspace& row,
                   const store::Project& project, const gitx::WorkTreeStatus* st, Memo& memo);
  // ReadGitStatus from the one git status and one for-each-ref; nullopt when
  // they cannot tell (an unborn branch, an upstream elsewhere or gone).
  std::optional<Status> StatusFrom(const ctx::Context& ctx, const gitx::Git& git, const store::Workspace& row,
                                   const store::Project& project, const gitx::WorkTreeStatus& st, Memo& memo);
  // Under mu_, replaces the workspace's commits; calls onHead when an
  // earlier head or upstream differs.
  void RecordCommits(const std::string& workspace_id, const Commits& now);
  errs::Result<std::string> GitDir(const ctx::Context& ctx, const gitx::Git& git, const std::string& path,
                                   Memo& memo);
  errs::Result<gitx::DiffSummary> DiffStat(const ctx::Context& ctx, const gitx::Git& git, const std::string& path,
                                           const std::string& rev, const gitx::WorkTreeStatus* st, Memo& memo);
  // The reference the branch is compared with; nullopt when none.
  errs::Result<std::optional<std::string>> SyncRef(const ctx::Context& ctx, const gitx::Git& git,
                                                   const store::Workspace& row, const store::Project& project);
  // The revision the diff compares with, and its label: the merge base
  // with origin's base branch when it has one, else HEAD.
  std::pair<std::string, std::string> WorktreeBase(const ctx::Context& ctx, const gitx::Git& git,
                                                   const store::Workspace& row, const store::Project& project,
                                                   const Status& status, const gitx::WorkTreeStatus* st,
                                                   Memo& memo);
  // The diff of a worktree outside an operation, and its label: from the
  // merge base with origin's base branch when it has one, else from HEAD.
  errs::Result<gitx::DiffSummary> WorktreeDiff(const ctx::Context& ctx, const gitx::Git& git,
                                               const store::Workspace& row, const store::Project& project,
                                               const Status& status, const gitx::WorkTreeStatus* st, Memo& memo,
                                               std::string& label);
  // sum with the untracked files git status listed.
  static errs::Result<gitx::DiffSummary> WithUntracked(const std::string& path, const gitx::WorkTreeStatus& st,
                                                       gitx::DiffSummary sum);
  // Offloads a pass unless one is queued or running.
  void PassSoon();
  // On the loop's thread: arms the interval timer while some workspace has
  // a live session.
  void ArmTick();
  // Logs a git failure at debug level, unless ctx has ended.
  void Debug(const ctx::Context& ctx, std::string_view what, const std::string& id, const errs::Error& err) const;

  const DiffPollerConfig c_;
  gitwatch::Watcher watch_;
  mutable std::mutex mu_;
  ctx::Context ctx_;                          // guarded by mu_
  loop::TaskLoop* tasks_ = nullptr;           // guarded by mu_; null before Start and after Stop
  bool passing_ = false;                      // guarded by mu_: a pass is queued or running
  bool live_due_ = false;                     // guarded by mu_: the next pass measures the live ones
  std::condition_variable passed_;
  loop::TimerId tick_ = 0;                    // on the loop's thread
  std::set<std::string> pending_;             // guarded by mu_
  std::set<std::string> viewed_;              // guarded by mu_
  std::map<std::string, Commits> commits_;    // guarded by mu_
  std::map<std::string, Memo> memos_;         // guarded by mu_
  Hook on_branch_, on_head_;                  // guarded by mu_
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_DIFF_POLLER_H_
