// Activities: the state of every workspace that the store does not hold
// (its activity, diff statistics and git status), kept in memory, filled
// into every wire workspace the daemon builds, and republished whenever
// what a workspace shows has changed.
//
//   Activities acts({.Log = logger, .Store = &st, .Bus = &bus,
//                    .Unread = [&] { return notifications.Unread(); }});
//   manager config: .Decorate = [&](v1::Workspace* w) { acts.Decorate(w); }
//   acts.RecomputeAll(ctx);                 // once, before serving
//   acts.Follow(daemon_ctx, *tasks);        // on the daemon's task loop
//
// The activity follows the bus: session, notification and workspace events
// recompute the workspaces they touch. The diff poller hands in its
// measurements through SetDerived and ClearDerived.
//
// Locking: a publication lock makes each read-decide-publish atomic and is
// taken before the state lock and before the workspace manager's lock
// (taken by Publish); the state lock is never held while publishing or
// calling Extra. Decorate takes only the state lock (read), so it may run
// under the bus's lock during a snapshot or the manager's while it
// publishes; nothing here takes the publication lock under either.
#ifndef CORVANE_DAEMON_ACTIVITIES_H_
#define CORVANE_DAEMON_ACTIVITIES_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/internal/activity/compute.h"
#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/error.h"
#include "core/internal/events/bus.h"
#include "core/internal/log/logger.h"
#include "core/internal/loop/task_loop.h"
#include "core/internal/store/store.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::daemon {

struct ActivitiesConfig {
  corvane::log::Logger Log{};
  store::Store* Store = nullptr;
  events::Bus* Bus = nullptr;
  // The unread notifications, oldest first.
  std::function<std::vector<v1::SessionNotification>()> Unread{};
  std::function<clock::Time()> Now = clock::Now;
  // Called after the tracker's own decoration, without its lock.
  std::function<void(v1::Workspace*)> Extra{};
  // The diff poller's hooks; each may be unset.
  std::function<void(const std::string& workspace_id)> RequestDiff{};
  std::function<void(const std::string& workspace_id)> ForgetDiff{};
  std::function<void(const std::string& workspace_id)> FirstView{};
  // Called when a workspace gains its first live session.
  std::function<void()> LiveStarted{};
  // Publishes the workspace as stored now, decorated: the workspace
  // manager's Republish, which orders it with the manager's own changes, so
  // that a row read here before an archive is never published after it.
  // Unset: the row read here is published.
  std::function<errs::Error(const ctx::Context&, const std::string& workspace_id)> Publish{};
};

class Activities {
 public:
  explicit Activities(ActivitiesConfig config);
  Activities(const Activities&) = delete;
  Activities& operator=(const Activities&) = delete;

  // Sets w's activity (severity NONE when none is known yet), and its diff
  // and git status when known; then calls Extra.
  void Decorate(v1::Workspace* w) const;

  void Recompute(const ctx::Context& ctx, const std::string& workspace_id);
  // Every workspace, projects in store order, each project's by creation.
  void RecomputeAll(const ctx::Context& ctx);

  // Stores what the diff poller measured (a null pointer leaves that value
  // as it is) and publishes the workspace when it changed, or when force.
  // The measuring time alone is no change.
  void SetDerived(const ctx::Context& ctx, const std::string& workspace_id, const v1::DiffStats* diff,
                  const v1::GitStatus* git, bool force);
  void ClearDerived(const ctx::Context& ctx, const std::string& workspace_id, bool drop_diff, bool drop_git);
  // Publishes the workspace again, freshly decorated.
  void Republish(const ctx::Context& ctx, const std::string& workspace_id);

  // Workspaces with live sessions, and with unread notifications; in no
  // particular order.
  std::vector<std::string> LiveWorkspaces() const;
  std::vector<std::string> WithUnread() const;

  void Forget(const std::string& workspace_id);

  // Follows the bus on tasks' loop until ctx ends, subscribing again
  // whenever the subscription is dropped; returns at once. Gives up when
  // subscribing fails ("subscribe for activity"). A recompute's store
  // reads are short, and its publication waits at most for the workspace
  // manager's lock (held at times across a short git call, such as the
  // check for changes before a delete), so events are handled on the loop
  // itself. Stop tasks before this object goes.
  void Follow(const ctx::Context& ctx, loop::TaskLoop& tasks);

 private:
  void Subscribe(const ctx::Context& ctx, loop::TaskLoop& tasks);
  void Drain(const ctx::Context& ctx, loop::TaskLoop& tasks);
  void Handle(const ctx::Context& ctx, const v1::Event& ev);
  // Counts the workspace's sessions afresh from the store, then updates.
  void RecomputeLocked(const ctx::Context& ctx, const std::string& workspace_id);
  // Counts one session of the workspace again, as stored now (gone: it
  // leaves the count), then updates; a workspace not counted yet is
  // counted whole.
  void SessionLocked(const ctx::Context& ctx, const std::string& session_id, const std::string& workspace_id);
  // The activity from the workspace's count and its unread notifications,
  // published when it changed.
  void UpdateLocked(const ctx::Context& ctx, const std::string& workspace_id);
  void ForgetLocked(const std::string& workspace_id);
  // The workspace as stored, decorated; through the Publish hook when set.
  void Publish(const ctx::Context& ctx, const std::string& workspace_id);

  const ActivitiesConfig c_;
  std::mutex pub_mu_;
  mutable std::shared_mutex mu_;
  std::map<std::string, v1::WorkspaceActivity> acts_;
  std::map<std::string, v1::DiffStats> diff_;
  std::map<std::string, v1::GitStatus> git_;
  std::map<std::string, std::string> sess_ws_;  // session id -> workspace id
  // A workspace's sessions as its activity counts them, so that a change
  // of one reads that one alone. Under pub_mu_.
  struct Counted {
    activity::Tally tally;
    std::map<std::string, activity::Part> parts;  // by session id
  };
  std::map<std::string, Counted> counted_;
  std::shared_ptr<events::Subscription> sub_;   // the loop's own
};

// Equal but for the measuring time; two absent values are the same.
bool SameGitStatus(const v1::GitStatus* a, const v1::GitStatus* b);

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_ACTIVITIES_H_
