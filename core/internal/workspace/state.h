// Package-internal: the state the manager and its operations share (the
// configuration, the busy set, the counts of admitted session starts and
// the session stopper) with its one lock, and the small steps every long
// operation takes with it.
//
// The Manager makes one State and keeps it for its whole life; each of its
// feature objects holds a reference. Fields marked "guarded by mu" are
// touched only with mu held; the lock order is the Manager's (manager.h).
// Tests reach it through Manager::state().
#ifndef CORVANE_WORKSPACE_STATE_H_
#define CORVANE_WORKSPACE_STATE_H_

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/gitx/git.h"
#include "core/internal/shellenv/env.h"
#include "core/internal/store/store.h"
#include "core/internal/workspace/manager.h"

namespace corvane::workspace {

struct State {
  // Fills the zero fields of config with their defaults.
  explicit State(Config config);
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  Config c;
  std::mutex mu;
  SessionStopper* sessions;             // guarded by mu
  std::set<std::string> busy;           // guarded by mu
  std::map<std::string, int> starting;  // guarded by mu; no entry below 1

  // Takes id out of busy; every long operation that put it there calls
  // this on every way out.
  void Release(const std::string& id);
  // Marks the row busy; ErrNotReady "workspace %s is busy" when it is.
  errs::Error Claim(const store::Workspace& row);
  // Rewrites the workspace's status and publishes the updated row. Store
  // errors come back unchanged, leaving the row as it was and publishing
  // nothing.
  errs::Result<store::Workspace> SetStatus(const ctx::Context& ctx, const std::string& id, std::string_view status);
  // The same with mu held.
  errs::Result<store::Workspace> SetStatusLocked(const ctx::Context& ctx, const std::string& id,
                                                 std::string_view status);
  // store::ErrLiveSessions "workspace %s has %d running sessions; stop
  // them first", or ErrNotReady "workspace %s is starting a session".
  // Called with mu held.
  errs::Error CheckIdle(const ctx::Context& ctx, const store::Workspace& row);

  // ErrInvalid "%s %q is not a valid branch name" (what: "base branch",
  // "branch" ...); "check %s name: <err>" when git could not answer.
  errs::Error CheckBranch(const ctx::Context& ctx, std::string_view what, const std::string& name,
                          const store::Project& project) const;
  // False for a name beginning with "refs/", without asking git.
  errs::Result<bool> ValidNewBranch(const ctx::Context& ctx, const std::string& name,
                                    const store::Project& project) const;
  // The full commit name of ref; ErrInvalid "%s is not a commit in %s".
  errs::Result<std::string> CommitOf(const ctx::Context& ctx, const std::string& ref,
                                     const store::Project& project) const;
  // kExistingBranch for a local branch, kTrackBranch for one only on origin
  // as last fetched, else ErrInvalid "branch %q not found locally or on
  // origin as last fetched".
  errs::Result<BranchMode> ExistingBranchMode(const ctx::Context& ctx, const std::string& branch, bool origin,
                                              const store::Project& project) const;
  struct ResolvedBase {
    std::string base{};
    std::string commit{};  // empty when not found
  };
  // The given base, else origin/<default branch> when fetched, else the
  // default branch; resolved to its commit.
  errs::Result<ResolvedBase> ResolveBase(const ctx::Context& ctx, const std::string& default_branch,
                                         const std::string& base, bool origin, const store::Project& project) const;
  // Whether base is "origin/<rest>" and that remote branch exists.
  errs::Result<bool> BaseOnOrigin(const ctx::Context& ctx, const std::string& base, bool origin,
                                  const store::Project& project) const;
  // A free random slug for a new workspace of the project, as
  // Previews::SuggestSlug describes.
  errs::Result<std::string> SuggestSlug(const ctx::Context& ctx, const store::Project& project) const;

  // ErrNameTaken "project %q" when a project other than except (an id, or
  // empty) has exactly this name; store errors unchanged.
  errs::Error NameInUse(const ctx::Context& ctx, const std::string& name, const std::string& except);

  // The wire workspace, decorated when Decorate is set. Takes no lock.
  v1::Workspace Proto(const store::Workspace& row) const;
  // Publishes the row, through Proto, as a workspace_changed event (durable
  // unless said otherwise); nothing without a bus.
  void PublishWorkspace(const store::Workspace& row, bool durable = true);

  // The project's settings in force, as Projects::Effective describes.
  // Takes no lock.
  errs::Result<workspace::Effective> Effective(const ctx::Context& ctx, const store::Project& project) const;
  // Whether the row's branch was made for a fork's pull request (its merge
  // configuration names refs/pull/...); true when that cannot be read.
  bool FromPullRef(const ctx::Context& ctx, const store::Project& project, const store::Workspace& row) const;

  // git with the configured login environment.
  gitx::Git Git() const;
  // The environment of a session (session_id) or script (empty id) in the
  // workspace, as Manager::Env describes. Takes no lock.
  errs::Result<shellenv::Env> Env(const ctx::Context& ctx, const store::Workspace& row,
                                  const std::string& session_id) const;
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_STATE_H_
