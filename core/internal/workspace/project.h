// Projects: the daemon's projects, registered, changed, reordered and
// unregistered, their repository scripts approved, their settings in force
// and their wire form; ProjectUpdate and RepoScriptTexts are what those
// operations take and give.
//
// The Manager makes one over its State and keeps it for its whole life;
// the daemon's project service calls it.
//
//   workspace::ProjectUpdate u;
//   u.Name = "web";
//   u.Config = workspace::ConfigUpdate{.Agent = "codex"};
//   auto row = projects.UpdateProject(ctx, id, u);
//
// Thread safety: any thread at once. The changes each hold the state's lock
// from their checks to their end, store writes and events included;
// AddProject asks git and reads the repository's configuration before
// taking it. The reads take no lock.
#ifndef CORVANE_WORKSPACE_PROJECT_H_
#define CORVANE_WORKSPACE_PROJECT_H_

#include <optional>
#include <string>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/store.h"
#include "core/internal/workspace/branch_list.h"
#include "core/internal/workspace/effective.h"

namespace corvane::v1 {
class Project;
}  // namespace corvane::v1

namespace corvane::workspace {

// Changes of the stored settings; an absent field keeps its value, and the
// approval hashes are never touched.
struct ConfigUpdate {
  std::optional<std::vector<std::string>> CopyFiles{};  // replaces the whole list
  std::optional<std::string> Setup{};
  std::optional<std::string> Teardown{};
  std::optional<std::string> Agent{};
  std::optional<bool> QuickCreate{};
};

// Changes of a project; an absent field keeps its value.
struct ProjectUpdate {
  std::optional<std::string> Name{};
  std::optional<std::string> BaseBranch{};
  std::optional<std::string> WorkspaceDefault{};  // "checkout" or "worktree"
  std::optional<std::string> ConfigSource{};      // "local" or "repo"
  std::optional<ConfigUpdate> Config{};
  std::optional<bool> PRPolling{};
  std::optional<bool> AllowForkPRs{};
  std::optional<std::string> FinishedReviews{};  // "remove" or "archive"
};

// A "repo" project's script texts, so the user can read them before
// approving; all empty for any other source.
struct RepoScriptTexts {
  std::string Setup{};
  std::string Teardown{};
  std::string SetupPath{};     // relative to the repository
  std::string TeardownPath{};
};

struct State;

class Projects {
 public:
  // state outlives the object.
  explicit Projects(State& state) : s_(state) {}
  Projects(const Projects&) = delete;
  Projects& operator=(const Projects&) = delete;

  // A failed change writes and publishes nothing, unless noted.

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
  // project's effective agent, else "claude".
  errs::Result<std::string> ResolveAgent(const ctx::Context& ctx, const store::Project& row,
                                         const std::string& requested) const;

  // The wire project with the settings in force. Never fails: settings that
  // cannot be resolved are logged ("resolve project config") and the stored
  // row is shown.
  v1::Project ProjectToProto(const ctx::Context& ctx, const store::Project& row) const;
  // The same, and for a "repo" project the scripts' texts and paths.
  v1::Project ProjectToProtoWithScripts(const ctx::Context& ctx, const store::Project& row,
                                        RepoScriptTexts* scripts) const;

  // The project's local branches and origin's, for choosing what a new
  // workspace works on (branch_list.cc). Errors: store errors unchanged;
  // ErrInvalid "<path> is not a git repository"; those of Effective;
  // "list remotes: ...", "list branches: ...".
  errs::Result<BranchList> Branches(const ctx::Context& ctx, const std::string& project_id) const;

  // The project's settings in force (effective.h). Errors:
  //   "decode project settings: <cause>"
  //   "load repo config: <err>" (source "repo")
  //   ErrInvalid "script %q must be a relative path inside the project"
  //   ErrInvalid "<unsafe repository file ...>" (a link out, a pipe, too large)
  //   "read script <path>: <err>"
  //   the context's error once it has ended.
  errs::Result<workspace::Effective> Effective(const ctx::Context& ctx, const store::Project& project) const;

 private:
  // Publishes the project's wire form as a durable project_changed event;
  // nothing without a bus.
  void PublishProject(const ctx::Context& ctx, const store::Project& row);
  // Effective, or on failure a warning and what the row itself holds.
  workspace::Effective ResolveForProto(const ctx::Context& ctx, const store::Project& row) const;

  State& s_;
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_PROJECT_H_
