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
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/internal/clock/duration.h"
#include "core/internal/config/user.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/events/bus.h"
#include "core/internal/log/logger.h"
#include "core/internal/shellenv/env.h"
#include "core/internal/store/store.h"
#include "core/internal/workspace/branch_list.h"
#include "core/internal/workspace/errors.h"
#include "core/internal/workspace/kinds.h"
#include "core/internal/workspace/project.h"
#include "core/internal/workspace/project_settings.h"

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

// What the manager needs of the session supervisor, which implements it.
class SessionStopper {
 public:
  virtual ~SessionStopper() = default;
  // Stops every session of the workspace.
  virtual errs::Error StopWorkspace(const ctx::Context& ctx, const std::string& workspace_id) = 0;
};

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

class Manager {
 public:
  explicit Manager(Config config);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Replaces the session stopper. The daemon calls it once the supervisor
  // exists, before it serves requests.
  void SetSessions(SessionStopper* sessions);

  // Ends one admitted session start. Runs its body at most once however
  // often it is called, from any thread; must not be called under the
  // manager's lock.
  using ReleaseFunc = std::function<void()>;

  // Admits the start of one session in the workspace; shell is true for a
  // session of role "shell". The caller calls the release when the start
  // has finished, successfully or not. A refusal changes nothing:
  //   store errors as they are (store::ErrNotFound for an unknown id);
  //   ErrNotReady "workspace %s is busy" while a long operation owns it;
  //   ErrNotReady "workspace %s failed its setup; run setup again, or open
  //     a shell" for a non-shell session in a "failed" workspace;
  //   ErrNotReady "workspace %s is %s" (name, status) for any status other
  //     than "ready" (and "failed" for a shell).
  errs::Result<ReleaseFunc> BeginSession(const ctx::Context& ctx, const std::string& workspace_id, bool shell);

  // The wire message of a stored workspace, decorated when Decorate is
  // set: the conversion for every workspace that leaves the daemon. Takes
  // no lock of the manager's.
  v1::Workspace Proto(const store::Workspace& row) const;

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

  // The settings in force: the stored ones, and for a "repo" project its
  // .orvik/config.toml and script files read now. Errors: "decode project
  // settings: ...", "load repo config: ...", ErrInvalid for a script path
  // that leads out of the project or a file unsafe to read, "read script
  // <path>: ...". Takes no lock.
  errs::Result<workspace::Effective> Effective(const ctx::Context& ctx, const store::Project& p) const;

 private:
  // Tests reach the package's own operations below.
  friend class ManagerTest;

  // The operations the manager's long operations share, each in its own
  // file of this package.

  // Takes id out of busy_; every long operation that put it there calls
  // this on every way out.
  void Release(const std::string& id);
  // Rewrites the workspace's status and publishes the updated row. Store
  // errors come back unchanged, leaving the row as it was and publishing
  // nothing.
  errs::Result<store::Workspace> SetStatus(const ctx::Context& ctx, const std::string& id,
                                           std::string_view status);
  // The same with mu_ held.
  errs::Result<store::Workspace> SetStatusLocked(const ctx::Context& ctx, const std::string& id,
                                                 std::string_view status);
  // Publishes the row, through Proto, as a durable workspace_changed event;
  // nothing without a bus.
  void PublishWorkspace(const store::Workspace& row);
  // ErrNameTaken "project %q" when a project other than except (an id, or
  // empty) has exactly this name; store errors unchanged.
  errs::Error NameInUse(const ctx::Context& ctx, const std::string& name, const std::string& except);
  // Publishes the project's wire form as a durable project_changed event;
  // nothing without a bus.
  void PublishProject(const ctx::Context& ctx, const store::Project& row);
  // Effective, or on failure a warning and what the row itself holds.
  workspace::Effective ResolveForProto(const ctx::Context& ctx, const store::Project& row) const;

  Config c_;
  std::mutex mu_;
  SessionStopper* sessions_;               // guarded by mu_
  std::set<std::string> busy_;             // guarded by mu_
  std::map<std::string, int> starting_;    // guarded by mu_; no entry below 1
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_MANAGER_H_
