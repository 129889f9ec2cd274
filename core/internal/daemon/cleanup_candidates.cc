/*
 * Walks the stored projects and their workspaces and drops each workspace at the first test it
 * fails, so the checks on data already in memory come before the git queries. What survives is
 * tested by ContainedIn against the pull request's heads, turned into a message and sorted by
 * date. Doubt keeps a workspace off the list: a git query that fails while ctx is still running
 * counts as a failed test.
 */
#include "core/internal/daemon/cleanup_candidates.h"

#include <algorithm>

#include "core/internal/daemon/pr_poller.h"
#include "core/internal/rpc/timestamp.h"

namespace corvane::daemon {

errs::Result<bool> ContainedIn(const ctx::Context& ctx, const gitx::Git& git, const std::string& dir,
                               const std::string& commit, const std::vector<std::string>& heads) {
  for (const std::string& head : heads) {
    if (!gitx::FullObjectName(head)) continue;
    auto yes = git.Queries().IsAncestor(ctx, dir, commit, head);
    // Checked before the answer is used, since an ended ctx can make the query fail and would
    // otherwise read as "not contained". Any other failure just moves on to the next head.
    if (ctx.Done()) return ctx.Err();
    if (yes.ok() && *yes) return true;
  }
  return false;
}

errs::Result<std::vector<v1::CleanupCandidate>> CleanupCandidates(const ctx::Context& ctx, const CleanupSources& src,
                                                                  const std::string& project_id) {
  auto projects = src.Store->Projects().Projects(ctx);
  if (!projects.ok()) return projects.error();
  std::vector<std::string> live_list = src.Live ? src.Live() : std::vector<std::string>{};
  const std::set<std::string> live(live_list.begin(), live_list.end());
  std::vector<v1::CleanupCandidate> out;
  for (const store::Project& p : *projects) {
    if (!project_id.empty() && p.ID != project_id) continue;
    auto rows = src.Store->Workspaces().Workspaces(ctx, p.ID);
    if (!rows.ok()) return rows.error();
    for (const store::Workspace& w : *rows) {
      if (w.Kind != "worktree" || w.ArchivedAt.has_value() || w.Status != "ready") continue;
      auto cr = src.Prs != nullptr ? src.Prs->View(w.ID, w.Branch) : nullptr;
      if (!cr || !gitx::FullObjectName(cr->head_commit())) continue;
      const bool review = w.PRNumber > 0;
      const bool merged = cr->state() == v1::CHANGE_STATE_MERGED;
      // A merge qualifies any workspace, a close without merge only one with a PRNumber.
      if (!merged && !(cr->state() == v1::CHANGE_STATE_CLOSED && review)) continue;
      if (live.contains(w.ID)) continue;
      auto dirty = src.Git.Queries().Dirty(ctx, w.Path);
      if (!dirty.ok()) {
        if (ctx.Done()) return ctx.Err();
        continue;
      }
      if (*dirty) continue;
      auto head = src.Git.Queries().RevParse(ctx, w.Path, "HEAD");
      if (!head.ok() || !head->has_value()) {
        if (ctx.Done()) return ctx.Err();
        continue;
      }
      // After a force-push from A to B, a review worktree still at A is no ancestor of B, but
      // matches if A is among the recorded heads.
      std::vector<std::string> heads{cr->head_commit()};
      if (review) {
        auto recorded = src.Store->Forge().PRHeads(ctx, p.ID, w.PRNumber);
        if (!recorded.ok()) return recorded.error();
        heads.insert(heads.end(), recorded->begin(), recorded->end());
      }
      auto contained = ContainedIn(ctx, src.Git, w.Path, **head, heads);
      if (!contained.ok()) return contained.error();
      if (!*contained) continue;
      v1::CleanupCandidate c;
      c.set_workspace_id(w.ID);
      c.set_number(cr->number());
      c.set_url(cr->url());
      if (cr->has_merged_at()) *c.mutable_merged_at() = cr->merged_at();
      if (!merged && cr->has_closed_at()) *c.mutable_closed_at() = cr->closed_at();
      c.set_review(review);
      // Any setting other than "archive", even an empty one, means removal for a review.
      c.set_action(review && p.FinishedReviews != "archive" ? v1::CLEANUP_ACTION_REMOVE : v1::CLEANUP_ACTION_ARCHIVE);
      out.push_back(std::move(c));
    }
  }
  auto when = [](const v1::CleanupCandidate& c) {
    if (c.has_merged_at()) return rpc::FromTimestamp(c.merged_at());
    if (c.has_closed_at()) return rpc::FromTimestamp(c.closed_at());
    // Without either date a candidate counts as 1970 and sorts last; ties keep the order they were
    // found in.
    return clock::Time::FromUnixMilli(0);
  };
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return when(a) > when(b); });
  return out;
}

}  // namespace corvane::daemon
