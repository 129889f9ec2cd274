// Manager: the daemon's one owner of projects and workspaces.
//
// It has no RPC of its own: the daemon's project and workspace services and
// the session supervisor call it. The daemon builds one at start from a
// Config and keeps it for its whole life; nothing in it is persistent.
//
//   workspace::Manager manager(workspace::Config{.Store = &st, .Bus = &bus, ...});
//   manager.SetSessions(&supervisor);
//   auto release = manager.BeginSession(ctx, workspace_id, role == "shell");
//   if (!release.ok()) return release.error();   // ErrNotReady, store::ErrNotFound
//   ... start the session ...; (*release)();
//
// Thread safety: every method may be called from any thread at once. One
// lock guards the busy set (workspaces a long operation owns), the counts
// of admitted session starts and the session stopper, and serialises
// status changes, worktree reservations and project changes. It is held
// across store calls and event publishing, never across a worktree add, a
// fetch or a script. Lock order: the manager's lock before the locks that
// Decorate takes, the event bus's and the session supervisor's; nothing
// that runs under those (Decorate, Proto, stopping a session) may call
// back into the manager.
#ifndef CORVANE_WORKSPACE_MANAGER_H_
#define CORVANE_WORKSPACE_MANAGER_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/config/user.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/events/bus.h"
#include "core/internal/gitx/git.h"
#include "core/internal/log/logger.h"
#include "core/internal/shellenv/env.h"
#include "core/internal/store/store.h"
#include "core/internal/workspace/branch_list.h"
#include "core/internal/workspace/create.h"
#include "core/internal/workspace/effective.h"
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
class Project;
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

  // ---- Projects ----
  // Each holds the manager's lock from its checks to its end, store writes
  // and events included; AddProject asks git and reads the repository's
  // configuration before taking it. A failed step writes and publishes
  // nothing, unless noted.

  // Registers the folder at path (made absolute against the working
  // folder, symbolic links resolved; inside a repository its top level) as
  // a project, with its checkout workspace, and publishes both. An empty
  // name takes the folder's last element. Errors:
  //   ErrInvalid "<cause>" for a path that cannot be resolved;
  //   ErrInvalid "<path> is not a directory";
  //   "find repository root: ...", "resolve repository root: ...",
  //   "find default branch: ...", "find current branch: ..." from git;
  //   ValidName's refusals; ErrInvalid "<cause>" for a repository
  //   configuration that is unsafe or does not decode;
  //   store::ErrDuplicatePath; ErrNameTaken "project %q".
  errs::Result<store::Project> AddProject(const ctx::Context& ctx, const std::string& path,
                                          const std::string& name);
  // Applies the present fields of u in order; the first refusal writes
  // nothing: store::ErrNotFound; ValidName's and ErrNameTaken for a name;
  // ErrInvalid "<path> is not a git repository", "base branch must not be
  // empty", "base branch %q is not a valid branch name"; ErrInvalid
  // "workspace default %q", "<path> is not a git repository, only a
  // checkout is possible"; ErrInvalid "config source %q"; "decode project
  // settings: ..."; ErrInvalid "finished reviews %q".
  errs::Result<store::Project> UpdateProject(const ctx::Context& ctx, const std::string& id,
                                             const ProjectUpdate& u);
  // Unregisters the project: refused with ErrInvalid "project %q still has
  // worktree workspaces" while any worktree workspace remains, whatever its
  // status. Otherwise stops the sessions of its checkout ("stop sessions of
  // <name>: ..."), deletes the checkout ("delete workspace <name>: ...")
  // and then the project, publishing workspace_removed before
  // project_removed. Nothing on disk is touched.
  errs::Error RemoveProject(const ctx::Context& ctx, const std::string& id);
  // Stores the repository scripts' hashes as approved, provided they are
  // still the current ones (an absent script has the empty hash); else the
  // bare ErrScriptsChanged.
  errs::Result<store::Project> ApproveScripts(const ctx::Context& ctx, const std::string& id,
                                              const std::string& setup_hash, const std::string& teardown_hash);
  // Puts the project in front of before_id (last when empty), renumbers
  // the order from 0 and publishes every project whose place changed.
  // Unknown ids: store::ErrNotFound "project <id>". Returns the moved row.
  errs::Result<store::Project> MoveProject(const ctx::Context& ctx, const std::string& id,
                                           const std::string& before_id);

  // The agent of a new session: requested when not empty, else the
  // project's effective agent, else "claude". Takes no lock.
  errs::Result<std::string> ResolveAgent(const ctx::Context& ctx, const store::Project& row,
                                         const std::string& requested) const;

  // The wire project with the settings in force. Never fails: settings that
  // cannot be resolved are logged ("resolve project config") and the stored
  // row is shown. Takes no lock.
  v1::Project ProjectToProto(const ctx::Context& ctx, const store::Project& row) const;
  // The same, and for a "repo" project the scripts' texts and paths.
  v1::Project ProjectToProtoWithScripts(const ctx::Context& ctx, const store::Project& row,
                                        RepoScriptTexts* scripts) const;

  // The project's local branches and origin's, for choosing what a new
  // workspace works on. Takes no lock. Errors: store errors unchanged;
  // ErrInvalid "<path> is not a git repository"; those of Effective;
  // "list remotes: ...", "list branches: ...".
  errs::Result<BranchList> Branches(const ctx::Context& ctx, const std::string& project_id) const;

  // The project's settings in force (effective.h). Takes no lock. Errors:
  //   "decode project settings: <cause>"
  //   "load repo config: <err>" (source "repo")
  //   ErrInvalid "script %q must be a relative path inside the project"
  //   ErrInvalid "<unsafe repository file ...>" (a link out, a pipe, too large)
  //   "read script <path>: <err>"
  //   the context's error once it has ended.
  errs::Result<workspace::Effective> Effective(const ctx::Context& ctx, const store::Project& project) const;

  // Makes a new worktree workspace in the git project: checks the request,
  // decides branch and base, fetches as asked, reserves the workspace in
  // "setting_up" (busy until the end), runs git worktree add, copies the
  // project's copy_files, runs the setup script, and returns the row in
  // "ready" or "failed" with report filled in. A setup script that fails,
  // times out or is not approved is no error: the row is "failed" and the
  // report's output says why. On error nothing is left behind (a failed
  // worktree add is rolled back: no row, folder or branch) and report is
  // left empty, except when the final status change fails: the row then
  // stays "setting_up" and report is filled. Refusals wrap ErrInvalid
  // (bad slug, name, branch or base; a plain folder project) or ErrExists
  // (slug, path or branch taken); a failed add is "create worktree: <git
  // error>". Up to the reservation the caller's cancellation ends it; from
  // the worktree add on it is ignored. A request with a pull request
  // brings the pull request's branch in from origin instead (the working
  // branch of CheckOutPullRequest), reserves under its number, with the
  // slug "pr-<n>-<tail>" unless one is given; a fork's worktree skips
  // setup. Its errors are those of CheckOutPullRequest's git steps.
  errs::Result<store::Workspace> CreateWorktree(const ctx::Context& ctx, const std::string& project_id,
                                                const CreateOptions& opts, CreateReport* report);

  // A free random slug for a new workspace of the project: no workspace's
  // name, no rest of a local "<prefix>/<slug>" branch, nothing (a dangling
  // link included) at <worktree root>/<project name>/<slug>. Store errors
  // unchanged; "list branches: ...". Writes nothing.
  errs::Result<std::string> SuggestSlug(const ctx::Context& ctx, const std::string& project_id);

  // What creating a workspace with opts would do, and what stands in its
  // way (preview.h). Read-only, within 5 s of the caller's context. Errors
  // end it with an empty result: store errors unchanged, git failures
  // wrapped ("list remotes: ...", "check branch: ...").
  errs::Result<workspace::Preview> Preview(const ctx::Context& ctx, const std::string& project_id,
                                           const PreviewOptions& opts);

  // The environment of a session (session_id) or script (empty id) in the
  // workspace: the configured login environment (this process's when
  // unset) built with the workspace's ORVIK_ variables, SHELL added when
  // absent, an orvik program on PATH (script_env.h). Error: "load project
  // of <name>: <err>". Takes no lock.
  errs::Result<shellenv::Env> Env(const ctx::Context& ctx, const store::Workspace& row,
                                  const std::string& session_id) const;

  // Runs the workspace's setup script again: "setting_up" and busy while it
  // runs, then "ready" or "failed". A failing script is no error: *row and
  // *output tell. A "failed" workspace whose project has no setup script
  // becomes "ready" with no output. Refusals change nothing: store errors;
  // ErrInvalid "workspace %s is busy", "workspace %s is <status>" (orphaned,
  // removing), "the scripts of project %s need approval", "project %s has no
  // setup script"; Effective's errors. From the start of the script on, the
  // caller's cancellation is ignored.
  errs::Error RunSetup(const ctx::Context& ctx, const std::string& id, store::Workspace* row, std::string* output);

  // Pins, archives or titles the workspace and publishes the row (update.h).
  // The title is checked first (ValidTitle). Archiving a workspace that is
  // not archived needs it idle (CheckIdle) and stamps the time, to the
  // millisecond; archiving it again keeps the first time; un-archiving
  // checks nothing. Store errors come back unchanged ("store: not found");
  // on any error nothing changes.
  errs::Result<store::Workspace> Update(const ctx::Context& ctx, const std::string& id,
                                        const workspace::Update& change);

  // What CheckOutPullRequest leaves behind.
  struct CheckedOut {
    store::Workspace Workspace{};  // the checkout's row after the switch
    std::string FromBranch{};      // the branch it was on; empty when detached
  };
  // Switches the project's checkout workspace to the pull request's branch
  // (the head branch, or a fork's local branch), fetching it from origin
  // and creating, moving or fast-forwarding it; records the head and the
  // branch and publishes the row when its branch changed. The checkout is
  // busy throughout. Errors: store errors unchanged; ErrInvalid "%s is not
  // a git repository, only a checkout is possible", "project %s has no
  // checkout workspace", "%s has no origin remote to fetch the pull request
  // from" and CheckPullRequest's; ErrNotReady "workspace %s is busy"; the
  // bare ErrDirty; ErrBranchTaken; ErrExists "branch %s is checked out in
  // %s"; ErrBranchDiverged "branch %q"; git failures as
  // "fetch ...", "switch to %s: ...", "fast-forward %s: ...". From the fetch
  // on the caller's cancellation is ignored.
  errs::Result<CheckedOut> CheckOutPullRequest(const ctx::Context& ctx, const std::string& project_id,
                                               const PullRequest& pr);

  // Bringing the stored workspaces in line with git's worktrees
  // (reconcile.h), for the manager's whole life.
  Reconciler& reconciler() { return reconciler_; }

  // Taking worktree workspaces down (remove.h).
  Removal& removal() { return removal_; }

  // The state shared by the manager's operations (state.h), for the
  // package's own operations and its tests.
  State& state() { return *s_; }

 private:
  // Publishes the project's wire form as a durable project_changed event;
  // nothing without a bus.
  void PublishProject(const ctx::Context& ctx, const store::Project& row);
  // Effective, or on failure a warning and what the row itself holds.
  workspace::Effective ResolveForProto(const ctx::Context& ctx, const store::Project& row) const;

  // ---- Worktree creation (create_worktree.cc) ----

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
  struct FetchPlan {
    std::string branch{};  // what to fetch first; may be empty
    bool applies = false;
  };
  errs::Result<FetchPlan> FetchTarget(const ctx::Context& ctx, const std::string& default_branch, bool origin,
                                      const store::Project& project, const CreateOptions& opts) const;
  // A free random slug for a new workspace of the project.
  errs::Result<std::string> SuggestSlug(const ctx::Context& ctx, const store::Project& project);
  // Runs the mode's git worktree add; on failure rolls the reservation
  // back and returns "create worktree: <err>".
  errs::Error AddWorktree(const ctx::Context& ctx, BranchMode mode, const store::Project& project,
                          const store::Workspace& row);
  // Copies files and runs the setup script, writing what happened to
  // output; sets the final status.
  errs::Result<store::Workspace> SetUpWorktree(const ctx::Context& ctx, std::string& output,
                                               const store::Project& project, const workspace::Effective& eff,
                                               const store::Workspace& row);

  // ---- Pull requests (create_from_pull_request.cc, checkout_pull_request.cc) ----

  // CreateWorktree's path for a pull request, after its common checks.
  errs::Result<store::Workspace> CreateFromPullRequest(const ctx::Context& ctx, const std::string& slug,
                                                       const store::Project& project,
                                                       const workspace::Effective& eff, const PullRequest& pr,
                                                       CreateReport* report);
  // The project's first checkout workspace; ErrInvalid "project %s has no
  // checkout workspace".
  errs::Result<store::Workspace> CheckoutWorkspace(const ctx::Context& ctx, const store::Project& project);
  // Creates the working branch at target, ties it and switches to it; a
  // failed tie or switch deletes the branch again.
  errs::Error CreateCheckoutBranch(const ctx::Context& ctx, const store::Project& project, const PullRequest& pr,
                                   const std::string& target);
  // Brings the checkout's stored branch to branch, records and publishes it.
  errs::Result<store::Workspace> FollowCheckoutBranch(const ctx::Context& ctx, const store::Workspace& checkout,
                                                      const std::string& branch);

  // ---- Preview (preview.cc) ----

  // The steps of Preview, writing into *out; an error ends the preview.
  errs::Error PreviewCheckout(const ctx::Context& ctx, const store::Project& project, workspace::Preview* out);
  errs::Error PreviewName(const ctx::Context& ctx, const store::Project& project,
                          const std::vector<store::Workspace>& rows, const std::string& name,
                          workspace::Preview* out);
  errs::Error PreviewExisting(const ctx::Context& ctx, const store::Project& project,
                              const std::vector<store::Workspace>& rows, const PreviewOptions& opts, bool origin,
                              workspace::Preview* out) const;
  errs::Error PreviewPullRequest(const ctx::Context& ctx, const store::Project& project,
                                 const std::vector<store::Workspace>& rows, const PreviewOptions& opts,
                                 workspace::Preview* out) const;
  errs::Error PreviewNew(const ctx::Context& ctx, const store::Project& project, const workspace::Effective& eff,
                         const PreviewOptions& opts, bool origin, bool base_ok, workspace::Preview* out) const;
  errs::Error PreviewBranchInUse(const ctx::Context& ctx, const store::Project& project,
                                 const std::vector<store::Workspace>& rows, const std::string& branch,
                                 workspace::Preview* out) const;
  errs::Result<std::string> SuggestBase(const ctx::Context& ctx, const store::Project& project, bool origin) const;
  errs::Error PreviewLocalBase(const ctx::Context& ctx, const store::Project& project, const std::string& base_branch,
                               workspace::Preview* out) const;
  // The agent kind of a first session, empty when none is configured.
  std::string DefaultAgent(const ctx::Context& ctx, const store::Project& project) const;

  std::unique_ptr<State> s_;
  PullRequestBranches prs_{*s_};
  Reservations reservations_{*s_};
  Reconciler reconciler_{*s_};
  Scripts scripts_{*s_};
  Removal removal_{*s_, scripts_};
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_MANAGER_H_
