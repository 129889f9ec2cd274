// Manager: the daemon's one owner of projects and workspaces. It makes the
// state they share (state.h) and one of each feature object over it, and
// admits the start of each session for the supervisor.
//
// It has no RPC of its own: the daemon builds one at start from a Config,
// hands its feature objects to the services that call them, and keeps it
// for its whole life; nothing in it is persistent.
//
//   workspace::Manager manager(workspace::Config{.Store = &st, .Bus = &bus, ...});
//   manager.SetSessions(&supervisor);
//   auto row = manager.creation().CreateWorktree(ctx, project_id, opts, &report);
//   auto release = manager.BeginSession(ctx, workspace_id, role == "shell");
//   if (!release.ok()) return release.error();   // ErrNotReady, store::ErrNotFound
//   ... start the session ...; (*release)();
//
//   projects()     registering, changing and showing projects   project.h
//   creation()     new worktree workspaces                      create.h
//   previews()     what a creation would do                     preview.h
//   scripts()      setup and teardown scripts, setup again      script.h
//   updates()      pin, archive mark and title                  update.h
//   checkout()     the checkout switched to a pull request      checkout_pull_request.h
//   removal()      taking a worktree workspace down             remove.h
//   reconciler()   the store brought in line with git           reconcile.h
//
// Thread safety: every method of the manager and of its objects may be
// called from any thread at once. The state's one lock guards the busy set
// (workspaces a long operation owns), the counts of admitted session
// starts and the session stopper, and serialises status changes, worktree
// reservations and project changes. It is held across store calls and
// event publishing, never across a worktree add, a fetch or a script. Lock
// order: the activity tracker's publication lock before the state's lock
// (the tracker publishes through Republish), and the state's lock before
// the locks that Decorate takes, the event bus's and the session
// supervisor's. Nothing that runs under the state's lock may publish an
// activity (the tracker's Recompute, SetDerived, ClearDerived, Republish),
// and nothing that runs under the others (Decorate, Proto, stopping a
// session) may call back into the manager.
#ifndef CORVANE_WORKSPACE_MANAGER_H_
#define CORVANE_WORKSPACE_MANAGER_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/internal/clock/duration.h"
#include "core/internal/config/user.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/events/bus.h"
#include "core/internal/log/logger.h"
#include "core/internal/shellenv/env.h"
#include "core/internal/store/store.h"
#include "core/internal/workspace/checkout_pull_request.h"
#include "core/internal/workspace/create.h"
#include "core/internal/workspace/errors.h"
#include "core/internal/workspace/kinds.h"
#include "core/internal/workspace/preview.h"
#include "core/internal/workspace/project.h"
#include "core/internal/workspace/pull_request_branch.h"
#include "core/internal/workspace/reconcile.h"
#include "core/internal/workspace/remove.h"
#include "core/internal/workspace/reserve.h"
#include "core/internal/workspace/script.h"
#include "core/internal/workspace/sessions.h"
#include "core/internal/workspace/update.h"

namespace corvane::v1 {
class Workspace;
}  // namespace corvane::v1

namespace corvane::workspace {

// Defaults for the scripts' time limits.
inline constexpr clock::Duration kDefaultSetupTimeout = std::chrono::minutes(10);
inline constexpr clock::Duration kDefaultTeardownTimeout = std::chrono::seconds(60);
// The most of script and creation output kept: its end.
inline constexpr size_t kOutputMax = 65536;

// Given once by the daemon. Zero fields get the defaults noted.
struct Config {
  // The daemon's long-running context, ended at shut-down; scripts run
  // under it. Default: the background context.
  ctx::Context Context{};
  // Must be set; outlives the manager.
  store::Store* Store = nullptr;
  // Null: nothing is published.
  events::Bus* Bus = nullptr;
  // As loaded at start. An empty BranchPrefix becomes "orvik".
  config::User User{};
  // The captured login environment every git command runs with; empty:
  // the git layer's own default.
  std::function<shellenv::Env()> Env{};
  std::string Socket{};  // the daemon socket, orvikd.sock in the run folder
  std::string Channel{}; // the release channel
  std::string Terminfo{}; // the installed terminfo folder
  std::string RunDir{};  // the run folder
  // Null: operations that would stop sessions skip that step.
  SessionStopper* Sessions = nullptr;
  log::Logger Log = log::Default();
  // Fills the derived fields of a wire workspace (activity, diff
  // statistics, git and pull-request state). Empty: the plain conversion.
  // Must take no lock of the manager's.
  std::function<void(v1::Workspace*)> Decorate{};
  clock::Duration SetupTimeout{};     // zero: kDefaultSetupTimeout
  clock::Duration TeardownTimeout{};  // zero: kDefaultTeardownTimeout
};

struct State;

class Manager : public SessionAdmission {
 public:
  explicit Manager(Config config);
  ~Manager() override;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Replaces the session stopper. The daemon calls it once the supervisor
  // exists, before it serves requests.
  void SetSessions(SessionStopper* sessions);

  // Ends one admitted session start (sessions.h); must not be called under
  // the manager's lock.
  using ReleaseFunc = SessionAdmission::ReleaseFunc;

  // Admits the start of one session in the workspace; shell is true for a
  // session of role "shell". The caller calls the release when the start
  // has finished, successfully or not. A refusal changes nothing:
  //   store errors as they are (store::ErrNotFound for an unknown id);
  //   ErrNotReady "workspace %s is busy" while a long operation owns it;
  //   ErrNotReady "workspace %s failed its setup; run setup again, or open
  //     a shell" for a non-shell session in a "failed" workspace;
  //   ErrNotReady "workspace %s is %s" (name, status) for any status other
  //     than "ready" (and "failed" for a shell).
  errs::Result<ReleaseFunc> BeginSession(const ctx::Context& ctx, const std::string& workspace_id,
                                         bool shell) override;

  // The wire message of a stored workspace, decorated when Decorate is
  // set: the conversion for every workspace that leaves the daemon. Takes
  // no lock of the manager's.
  v1::Workspace Proto(const store::Workspace& row) const override;
  // Publishes the workspace as stored now, through Proto, as a workspace_changed
  // event that is not durable, for a change the store does not hold (its
  // activity, say). Read and published under the manager's lock, so it
  // cannot carry a row older than a change of the manager's already
  // published. store::ErrNotFound for an unknown id.
  errs::Error Republish(const ctx::Context& ctx, const std::string& workspace_id) override;

  // The environment of a session (session_id) or script (empty id) in the
  // workspace: the configured login environment (this process's when
  // unset) built with the workspace's ORVIK_ variables, SHELL added when
  // absent, an orvik program on PATH (script_env.h). Error: "load project
  // of <name>: <err>". Takes no lock.
  errs::Result<shellenv::Env> Env(const ctx::Context& ctx, const store::Workspace& row,
                                  const std::string& session_id) const;

  // The feature objects, made with the manager and living as long.
  Projects& projects() { return projects_; }
  Creation& creation() { return creation_; }
  Previews& previews() { return previews_; }
  Scripts& scripts() { return scripts_; }
  Updates& updates() { return updates_; }
  PullRequestCheckout& checkout() { return checkout_; }
  Removal& removal() { return removal_; }
  Reconciler& reconciler() { return reconciler_; }

  // The state shared by the manager's operations (state.h), for the
  // package's own operations and its tests.
  State& state() { return *s_; }

 private:
  std::unique_ptr<State> s_;
  PullRequestBranches prs_{*s_};
  Reservations reservations_{*s_};
  Reconciler reconciler_{*s_};
  Scripts scripts_{*s_};
  Removal removal_{*s_, scripts_};
  Projects projects_{*s_};
  Creation creation_{*s_, prs_, reservations_, scripts_};
  Previews previews_{*s_, prs_, projects_};
  Updates updates_{*s_};
  PullRequestCheckout checkout_{*s_, prs_};
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_MANAGER_H_
