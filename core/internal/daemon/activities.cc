/*
 * Keeps the activity, diff stats and git status of workspaces in memory and publishes a workspace
 * when they change. Follow puts the work on a task loop, where Subscribe opens a bus subscription,
 * Drain empties it and Handle brings the affected workspaces up to date, reading session rows from
 * the store. pub_mu_ covers the counts and the whole step from computing to publishing; mu_ covers
 * the maps that readers use. Where both are held, pub_mu_ is taken first, and mu_ is released
 * before Publish because Decorate locks it again.
 */
#include "core/internal/daemon/activities.h"

#include <google/protobuf/util/message_differencer.h>

#include <utility>

#include "core/internal/activity/compute.h"
#include "core/internal/wire/rows.h"
#include "core/internal/store/errors.h"

namespace corvane::daemon {

namespace {

using google::protobuf::util::MessageDifferencer;

bool SameDiff(const v1::DiffStats& a, const v1::DiffStats& b) {
  return a.files() == b.files() && a.added() == b.added() && a.removed() == b.removed() && a.base() == b.base();
}

}  // namespace

// Null means no status: two nulls are equal, one null is a difference, so a workspace's first
// status counts as a change. has_operation is compared as well because an unset operation reads as
// a default message, which Equals cannot tell from one that is set but empty.
bool SameGitStatus(const v1::GitStatus* a, const v1::GitStatus* b) {
  if (!a || !b) return !a && !b;
  return a->upstream() == b->upstream() && a->ahead_upstream() == b->ahead_upstream() &&
         a->behind_upstream() == b->behind_upstream() && a->base() == b->base() &&
         a->ahead_base() == b->ahead_base() && a->behind_base() == b->behind_base() &&
         a->base_moved() == b->base_moved() && a->unpublished() == b->unpublished() &&
         a->has_operation() == b->has_operation() && MessageDifferencer::Equals(a->operation(), b->operation());
}

Activities::Activities(ActivitiesConfig config) : c_(std::move(config)) {}

void Activities::Decorate(v1::Workspace* w) const {
  {
    std::shared_lock lock(mu_);
    if (auto it = acts_.find(w->id()); it != acts_.end()) {
      *w->mutable_activity() = it->second;
    } else {
      w->mutable_activity()->Clear();
      w->mutable_activity()->set_severity(v1::SEVERITY_NONE);
    }
    // Unlike the activity, diff and git keep whatever w already holds when nothing is stored for
    // it.
    if (auto it = diff_.find(w->id()); it != diff_.end()) *w->mutable_diff() = it->second;
    if (auto it = git_.find(w->id()); it != git_.end()) *w->mutable_git() = it->second;
  }
  // Called after mu_ is released, so Extra may use methods that lock it.
  if (c_.Extra) c_.Extra(w);
}

void Activities::Publish(const ctx::Context& ctx, const std::string& workspace_id) {
  // A configured Publish replaces everything below, including the call to Decorate. On both paths
  // ErrNotFound stays quiet, as the workspace may be removed at any time.
  if (c_.Publish) {
    errs::Error err = c_.Publish(ctx, workspace_id);
    if (err && !errs::Is(err, store::ErrNotFound)) {
      c_.Log.Warn("publish workspace", {{"workspace", workspace_id}, {"err", err}});
    }
    return;
  }
  auto row = c_.Store->Workspaces().Workspace(ctx, workspace_id);
  if (!row.ok()) {
    if (!errs::Is(row.error(), store::ErrNotFound)) {
      c_.Log.Warn("read workspace to publish", {{"workspace", workspace_id}, {"err", row.error()}});
    }
    return;
  }
  auto ev = std::make_unique<v1::Event>();
  v1::Workspace* w = ev->mutable_workspace_changed();
  *w = wire::WorkspaceToProto(*row);
  Decorate(w);
  c_.Bus->Publish(std::move(ev), /*durable=*/false);
}

void Activities::Recompute(const ctx::Context& ctx, const std::string& workspace_id) {
  std::lock_guard pub(pub_mu_);
  RecomputeLocked(ctx, workspace_id);
}

// Counts the workspace from scratch; pub_mu_ must be held. Both reads come before the counts are
// touched, so a failed read keeps the old tally, while a missing row drops everything known about
// the workspace.
void Activities::RecomputeLocked(const ctx::Context& ctx, const std::string& workspace_id) {
  auto row = c_.Store->Workspaces().Workspace(ctx, workspace_id);
  if (!row.ok()) {
    if (errs::Is(row.error(), store::ErrNotFound)) {
      ForgetLocked(workspace_id);
    } else {
      c_.Log.Warn("read workspace for activity", {{"workspace", workspace_id}, {"err", row.error()}});
    }
    return;
  }
  auto sessions = c_.Store->Sessions().Sessions(ctx, store::SessionFilter{.WorkspaceID = workspace_id});
  if (!sessions.ok()) {
    c_.Log.Warn("read sessions for activity", {{"workspace", workspace_id}, {"err", sessions.error()}});
    return;
  }
  Counted& counted = counted_[workspace_id];
  counted = Counted{};
  for (const store::Session& s : *sessions) {
    activity::Part part = activity::Part::Of(s);
    counted.tally.Add(part);
    // Kept so that SessionLocked can later take out exactly what was added here.
    counted.parts[s.ID] = part;
  }
  {
    std::unique_lock lock(mu_);
    for (const store::Session& s : *sessions) sess_ws_[s.ID] = workspace_id;
  }
  UpdateLocked(ctx, workspace_id);
}

// Swaps one session's share of the tally instead of reading them all; pub_mu_ must be held. The
// old part comes out, and the stored row's part goes in if the row still exists. With three
// sessions counted, removing one reads as ErrNotFound, now stays empty and two parts remain. A
// repeated event takes out and adds back equal parts, so it changes nothing.
void Activities::SessionLocked(const ctx::Context& ctx, const std::string& session_id,
                               const std::string& workspace_id) {
  auto it = counted_.find(workspace_id);
  if (it == counted_.end()) return RecomputeLocked(ctx, workspace_id);
  // The row as stored now, whatever the event carried: a later change is
  // counted at once, and its own event finds it counted already.
  std::optional<activity::Part> now;
  if (!session_id.empty()) {
    auto row = c_.Store->Sessions().Session(ctx, session_id);
    if (row.ok()) {
      now = activity::Part::Of(*row);
    } else if (!errs::Is(row.error(), store::ErrNotFound)) {
      c_.Log.Warn("read session for activity", {{"session", session_id}, {"err", row.error()}});
      return;
    }
  }
  Counted& counted = it->second;
  if (auto was = counted.parts.find(session_id); was != counted.parts.end()) {
    counted.tally.Remove(was->second);
    counted.parts.erase(was);
  }
  if (now) {
    counted.tally.Add(*now);
    counted.parts[session_id] = *now;
  }
  UpdateLocked(ctx, workspace_id);
}

void Activities::UpdateLocked(const ctx::Context& ctx, const std::string& workspace_id) {
  auto it = counted_.find(workspace_id);
  // This cannot recurse endlessly: RecomputeLocked creates the entry before it calls back here.
  if (it == counted_.end()) return RecomputeLocked(ctx, workspace_id);
  int64_t unread = 0;
  if (c_.Unread) {
    for (const v1::SessionNotification& n : c_.Unread()) {
      if (n.workspace_id() == workspace_id) unread++;
    }
  }

  bool publish_it = false, became_live = false;
  {
    std::unique_lock lock(mu_);
    auto prev = acts_.find(workspace_id);
    const v1::WorkspaceActivity* previous = prev == acts_.end() ? nullptr : &prev->second;
    // previous points into acts_, so the result and the comparisons below must be finished before
    // the entry is overwritten.
    v1::WorkspaceActivity next = activity::Compute(it->second.tally, unread, previous, c_.Now());
    bool changed = !previous || !MessageDifferencer::Equals(*previous, next);
    // What Decorate shows for an unknown workspace anyway.
    publish_it = changed && (previous || next.severity() != v1::SEVERITY_NONE);
    // Only the step from none to some counts: 0 to 2 live sessions calls LiveStarted, 2 to 3 does
    // not. A first result with live sessions counts too.
    became_live = (!previous || previous->live_sessions() == 0) && next.live_sessions() != 0;
    acts_[workspace_id] = std::move(next);
  }
  if (publish_it) Publish(ctx, workspace_id);
  if (became_live && c_.LiveStarted) c_.LiveStarted();
}

// Gathers all ids first, so a failed listing gives up before anything is recomputed. Recompute
// locks pub_mu_ for each workspace, so the caller must not hold it.
void Activities::RecomputeAll(const ctx::Context& ctx) {
  std::vector<std::string> ids;
  auto projects = c_.Store->Projects().Projects(ctx);
  if (!projects.ok()) {
    c_.Log.Warn("list workspaces for activity", {{"err", projects.error()}});
    return;
  }
  for (const store::Project& p : *projects) {
    auto ws = c_.Store->Workspaces().Workspaces(ctx, p.ID);
    if (!ws.ok()) {
      c_.Log.Warn("list workspaces for activity", {{"err", ws.error()}});
      return;
    }
    for (const store::Workspace& w : *ws) ids.push_back(w.ID);
  }
  for (const std::string& id : ids) Recompute(ctx, id);
}

// A null diff or git leaves the stored one as it is, and force publishes even when nothing
// differs. The row is read first so that a removed workspace does not get entries again after
// Forget dropped them.
void Activities::SetDerived(const ctx::Context& ctx, const std::string& workspace_id, const v1::DiffStats* diff,
                            const v1::GitStatus* git, bool force) {
  std::lock_guard pub(pub_mu_);
  auto row = c_.Store->Workspaces().Workspace(ctx, workspace_id);
  if (!row.ok()) {
    if (!errs::Is(row.error(), store::ErrNotFound)) {
      c_.Log.Warn("read workspace for diff stats", {{"workspace", workspace_id}, {"err", row.error()}});
    }
    return;
  }
  bool changed = force;
  {
    std::unique_lock lock(mu_);
    if (diff) {
      auto it = diff_.find(workspace_id);
      if (it == diff_.end() || !SameDiff(it->second, *diff)) changed = true;
      diff_[workspace_id] = *diff;
    }
    if (git) {
      auto it = git_.find(workspace_id);
      if (!SameGitStatus(it == git_.end() ? nullptr : &it->second, git)) changed = true;
      git_[workspace_id] = *git;
    }
  }
  if (changed) Publish(ctx, workspace_id);
}

void Activities::ClearDerived(const ctx::Context& ctx, const std::string& workspace_id, bool drop_diff,
                              bool drop_git) {
  std::lock_guard pub(pub_mu_);
  bool existed = false;
  {
    std::unique_lock lock(mu_);
    if (drop_diff) existed = diff_.erase(workspace_id) > 0 || existed;
    // erase stands left of the || so that it runs in any case; the other way round, a dropped diff
    // would short-circuit it and leave the git entry behind.
    if (drop_git) existed = git_.erase(workspace_id) > 0 || existed;
  }
  if (!existed) return;
  Publish(ctx, workspace_id);
}

void Activities::Republish(const ctx::Context& ctx, const std::string& workspace_id) {
  std::lock_guard pub(pub_mu_);
  Publish(ctx, workspace_id);
}

std::vector<std::string> Activities::LiveWorkspaces() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, a] : acts_) {
    if (a.live_sessions() != 0) ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> Activities::WithUnread() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, a] : acts_) {
    if (a.unread() != 0) ids.push_back(id);
  }
  return ids;
}

void Activities::Forget(const std::string& workspace_id) {
  std::lock_guard pub(pub_mu_);
  ForgetLocked(workspace_id);
}

void Activities::ForgetLocked(const std::string& workspace_id) {
  counted_.erase(workspace_id);
  std::unique_lock lock(mu_);
  acts_.erase(workspace_id);
  diff_.erase(workspace_id);
  git_.erase(workspace_id);
  // The map is keyed by session, so finding a workspace's entries takes a full scan.
  std::erase_if(sess_ws_, [&](const auto& e) { return e.second == workspace_id; });
}

// Posted rather than run here, so that sub_ is touched only on the loop. The posted functions hold
// this and tasks without owning them, so both must outlive them.
void Activities::Follow(const ctx::Context& ctx, loop::TaskLoop& tasks) {
  tasks.Post([this, ctx, &tasks] { Subscribe(ctx, tasks); });
}

void Activities::Subscribe(const ctx::Context& ctx, loop::TaskLoop& tasks) {
  sub_.reset();
  if (ctx.Done()) return;
  // The state is rebuilt from the store on the snapshot event, so the
  // snapshot itself carries nothing.
  auto sub = c_.Bus->Subscribe(ctx, "", 0, nullptr);
  if (!sub.ok()) {
    if (!ctx.Done()) c_.Log.Warn("subscribe for activity", {{"err", sub.error()}});
    return;
  }
  sub_ = *sub;
  Drain(ctx, tasks);
}

void Activities::Drain(const ctx::Context& ctx, loop::TaskLoop& tasks) {
  if (!sub_) return;  // a wake from a subscription already given up
  // When WhenReady returns true, the loop goes round and looks again; when it returns false, Drain
  // leaves and the wake posts the next one.
  for (;;) {
    while (events::EventRef ev = sub_->TryNext()) Handle(ctx, *ev);
    if (sub_->Finished()) {
      // Posted, not called, so that subscriptions finishing one after another do not nest
      // Subscribe and Drain ever deeper on the stack.
      tasks.Post([this, ctx, &tasks] { Subscribe(ctx, tasks); });
      return;
    }
    // The wake comes from the publishing thread; the events are handled
    // on the loop.
    if (!sub_->WhenReady([this, ctx, &tasks] { tasks.Post([this, ctx, &tasks] { Drain(ctx, tasks); }); })) return;
  }
}

void Activities::Handle(const ctx::Context& ctx, const v1::Event& ev) {
  switch (ev.payload_case()) {
    case v1::Event::kSnapshot:
      RecomputeAll(ctx);
      break;
    case v1::Event::kSessionChanged: {
      const v1::Session& s = ev.session_changed();
      {
        // The block ends before pub_mu_ is taken. Taking pub_mu_ with mu_ held would reverse the
        // order used elsewhere and could deadlock.
        std::unique_lock lock(mu_);
        sess_ws_[s.id()] = s.workspace_id();
      }
      {
        std::lock_guard pub(pub_mu_);
        SessionLocked(ctx, s.id(), s.workspace_id());
      }
      // pub_mu_ is free again here, so RequestDiff may lead straight to SetDerived.
      if ((s.status() == v1::SESSION_STATUS_EXITED || s.status() == v1::SESSION_STATUS_LOST) && c_.RequestDiff) {
        c_.RequestDiff(s.workspace_id());
      }
      break;
    }
    case v1::Event::kSessionRemoved: {
      std::optional<std::string> ws;
      {
        std::unique_lock lock(mu_);
        // The event names only the session, so its workspace comes from the map filled by earlier
        // events and recounts.
        if (auto it = sess_ws_.find(ev.session_removed()); it != sess_ws_.end()) {
          ws = it->second;
          sess_ws_.erase(it);
        }
      }
      if (ws) {
        std::lock_guard pub(pub_mu_);
        SessionLocked(ctx, ev.session_removed(), *ws);
      } else {
        // With the workspace unknown, any count could be stale, so all are rebuilt.
        RecomputeAll(ctx);
      }
      break;
    }
    case v1::Event::kNotification: {
      std::lock_guard pub(pub_mu_);
      // Sessions have not changed, so the existing tally is reused and only the unread count is
      // taken anew.
      UpdateLocked(ctx, ev.notification().workspace_id());
      break;
    }
    case v1::Event::kNotificationsRead:
      // WithUnread returns a copy and has let go of mu_, which UpdateLocked needs exclusively.
      for (const std::string& id : WithUnread()) {
        std::lock_guard pub(pub_mu_);
        UpdateLocked(ctx, id);
      }
      break;
    case v1::Event::kWorkspaceRemoved:
      Forget(ev.workspace_removed());
      if (c_.ForgetDiff) c_.ForgetDiff(ev.workspace_removed());
      break;
    case v1::Event::kWorkspaceChanged:
      // Publish can put this same event on the bus, so no counts are touched here. FirstView is
      // called for every such event with a view time, so it can see one workspace repeatedly.
      if (ev.workspace_changed().has_last_viewed_at() && c_.FirstView) c_.FirstView(ev.workspace_changed().id());
      break;
    default:
      break;
  }
}

}  // namespace corvane::daemon
