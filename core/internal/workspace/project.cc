// The project operations: registering a folder with its checkout
// workspace, changing, reordering and unregistering projects, approving
// repository scripts, and the wire form of a project.
#include "core/internal/workspace/project.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/internal/clock/time.h"
#include "core/internal/config/repo.h"
#include "core/internal/gitx/git.h"
#include "core/internal/ids/ids.h"
#include "core/internal/paths/join.h"
#include "core/internal/rpc/timestamp.h"
#include "core/internal/wire/rows.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/sys/error.h"
#include "core/internal/workspace/names.h"
#include "core/internal/workspace/state.h"
#include "corvane/v1/event.pb.h"
#include "corvane/v1/project.pb.h"

namespace corvane::workspace {

namespace {

// Keeps project rows in the store, each registered with a checkout workspace, and announces
// changes on the event bus. Methods that change rows hold the State's mutex across reading,
// checking and writing, and publish only after the store has accepted the change. Folder paths are
// resolved to their real form before they are stored or compared. The wire form merges the stored
// row with the effective configuration, and falls back to the row when that configuration cannot
// be resolved, so publishing a project does not fail on it.
errs::Result<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return sys::Errno("lstat " + path, errno);
  return std::string(buf);
}

// A relative path is taken from this process's working directory, not the client's: shop becomes
// /srv/shop when the process runs in /srv.
errs::Result<std::string> Absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return paths::Clean(path);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return sys::Errno("getwd", errno);
  return paths::Join({cwd, path});
}

// Gives shop for /srv/shop. For the root folder nothing follows the slash, so the whole path is
// returned instead of an empty name.
std::string LastElement(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return last.empty() ? path : last;
}

// Without a bus this does nothing, so callers need no check of their own.
void PublishEvent(events::Bus* bus, std::unique_ptr<v1::Event> event) {
  if (bus != nullptr) bus->Publish(std::move(event), /*durable=*/true);
}

// The stored row's form with what the repository's configuration adds.
v1::Project ProjectProto(const store::Project& p, const Effective& eff) {
  // The row's form comes first because the setters below replace its base branch and workspace
  // default with the effective values.
  v1::Project out = wire::ProjectProto(p);
  out.set_base_branch(eff.BaseBranch);
  out.set_workspace_default(wire::WorkspaceKind(eff.WorkspaceDefault));
  v1::ProjectConfig* config = out.mutable_config();
  for (const std::string& f : eff.CopyFiles) config->add_copy_files(f);
  config->set_setup(eff.Setup);
  config->set_teardown(eff.Teardown);
  config->set_agent(eff.Agent);
  config->set_quick_create(eff.QuickCreate);
  // The hashes and the approval are sent only when the configuration comes from the repository;
  // otherwise the message is left unset.
  if (p.ConfigSource == "repo") {
    v1::RepoScripts* scripts = out.mutable_repo_scripts();
    scripts->set_setup_sha256(eff.SetupHash);
    scripts->set_teardown_sha256(eff.TeardownHash);
    scripts->set_approved(eff.Approved);
  }
  out.set_base_from_repo(eff.BaseFromRepo);
  out.set_workspace_default_from_repo(eff.WorkspaceDefaultFromRepo);
  return out;
}

}  // namespace

// Resolves the folder to a repository root, or keeps the folder itself outside git, then stores
// the project and its checkout row. A bad path or an unreadable repository configuration gives
// ErrInvalid, while git failures are wrapped with the step that failed.
errs::Result<store::Project> Projects::AddProject(const ctx::Context& ctx, const std::string& path,
                                                  const std::string& name) {
  auto abs = Absolute(path);
  if (!abs.ok()) return errs::Errorf("{}: {}", ErrInvalid, abs.error());
  auto resolved = RealPath(*abs);
  if (!resolved.ok()) return errs::Errorf("{}: {}", ErrInvalid, resolved.error());
  struct stat st;
  if (stat(resolved->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return errs::Errorf("{}: {} is not a directory", ErrInvalid, *resolved);
  }

  const gitx::Git git = s_.Git();
  // Success with an empty value means the folder is in no repository, which is not an error. A
  // folder inside one is replaced by its root: adding /srv/shop/src registers /srv/shop.
  auto top = git.Queries().Toplevel(ctx, *resolved);
  if (!top.ok()) return errs::Wrap(top.error(), "find repository root");
  std::string project_path = *resolved;
  std::string base_branch, branch;
  if (*top) {
    // Git's answer is resolved as well, so that one folder has one spelling when ProjectByPath
    // looks for duplicates.
    auto root = RealPath(**top);
    if (!root.ok()) return errs::Wrap(root.error(), "resolve repository root");
    project_path = *root;
    auto base = git.Queries().DefaultBranch(ctx, project_path);
    if (!base.ok()) return errs::Wrap(base.error(), "find default branch");
    base_branch = *base;
    auto current = git.Queries().CurrentBranch(ctx, project_path);
    if (!current.ok()) return errs::Wrap(current.error(), "find current branch");
    branch = *current;
  }

  const std::string project_name = name.empty() ? LastElement(project_path) : name;
  if (errs::Error err = ValidName(project_name)) return err;

  auto repo = config::LoadRepo(project_path);
  if (!repo.ok()) return errs::Errorf("{}: {}", ErrInvalid, repo.error());
  // Outside git only a checkout is possible, whatever the repository configuration says. Inside
  // git that configuration decides, and an empty value means a worktree.
  std::string workspace_default(kKindCheckout);
  if (*top) {
    workspace_default = repo->Repo.WorkspaceDefault.empty() ? std::string(kKindWorktree) : repo->Repo.WorkspaceDefault;
  }

  // Git and file reads are done by now, so the lock is not held during them. It covers the
  // duplicate checks and both inserts, since two concurrent calls could otherwise both find the
  // path free.
  std::lock_guard lock(s_.mu);
  // Finding a row is the failure here and ErrNotFound is the good case; any other error is a store
  // failure and is passed on.
  auto taken = s_.c.Store->Projects().ProjectByPath(ctx, project_path);
  if (taken.ok()) return store::ErrDuplicatePath;
  if (!errs::Is(taken.error(), store::ErrNotFound)) return taken.error();
  if (errs::Error err = s_.NameInUse(ctx, project_name, "")) return err;

  const clock::Time now = clock::Now().Truncate(std::chrono::milliseconds(1));
  store::Project p;
  p.ID = ids::New();
  p.Name = project_name;
  p.Path = project_path;
  // Empty for a folder outside git. UpdateProject reads an empty base branch as exactly that sign.
  p.BaseBranch = base_branch;
  p.WorktreeRoot = s_.c.User.WorktreeRoot;
  p.WorkspaceDefault = workspace_default;
  // Repository scripts stay out of the wire form until UpdateProject switches the source to repo.
  p.ConfigSource = "local";
  p.Settings = "{}";
  p.CreatedAt = now;
  p.PRPolling = true;

  store::Workspace checkout;
  checkout.ID = ids::New();
  checkout.ProjectID = p.ID;
  checkout.Kind = std::string(kKindCheckout);
  checkout.Name = "checkout";
  checkout.Path = project_path;
  checkout.Branch = branch;
  checkout.Status = std::string(kStatusReady);
  checkout.CreatedAt = now;

  if (errs::Error err = s_.c.Store->Projects().CreateProject(ctx, p)) return err;
  if (errs::Error err = s_.c.Store->Workspaces().CreateWorkspace(ctx, checkout)) {
    // The caller's context may be cancelled, which may be why the insert failed, so the rollback
    // runs without its cancellation. If the rollback fails too, that is logged and the caller
    // still gets the first error.
    if (errs::Error undo = s_.c.Store->Projects().DeleteProject(ctx::WithoutCancel(ctx), p.ID)) {
      s_.c.Log.Error("roll back project", {{"project", p.ID}, {"err", undo}});
    }
    return err;
  }
  // Read back so that the event and the result carry the stored row; the local copy never had its
  // Position set.
  auto added = s_.c.Store->Projects().Project(ctx, p.ID);
  if (!added.ok()) return added.error();
  // The project is announced before its workspace, so a listener knows the project a workspace
  // refers to.
  PublishProject(ctx, *added);
  s_.PublishWorkspace(checkout);
  return added;
}

// Applies the fields that are set to a copy of the row and writes it once at the end. A rejected
// field therefore leaves the stored project unchanged, even when earlier fields had passed.
errs::Result<store::Project> Projects::UpdateProject(const ctx::Context& ctx, const std::string& id,
                                                     const ProjectUpdate& u) {
  std::lock_guard lock(s_.mu);
  auto row = s_.c.Store->Projects().Project(ctx, id);
  if (!row.ok()) return row.error();
  store::Project p = *row;
  // Taken before any change, so the checks below judge the project as stored.
  const bool git = !p.BaseBranch.empty();

  if (u.Name) {
    if (errs::Error err = ValidName(*u.Name)) return err;
    if (errs::Error err = s_.NameInUse(ctx, *u.Name, p.ID)) return err;
    p.Name = *u.Name;
  }
  if (u.BaseBranch) {
    if (!git) return errs::Errorf("{}: {} is not a git repository", ErrInvalid, p.Path);
    if (u.BaseBranch->empty()) return errs::Errorf("{}: base branch must not be empty", ErrInvalid);
    if (errs::Error err = s_.CheckBranch(ctx, "base branch", *u.BaseBranch, p)) return err;
    p.BaseBranch = *u.BaseBranch;
  }
  // Both kinds are accepted for a git project, only the checkout for a plain folder, because a
  // worktree needs a repository.
  if (u.WorkspaceDefault) {
    const std::string& kind = *u.WorkspaceDefault;
    if (kind != kKindCheckout && kind != kKindWorktree) {
      return errs::Errorf("{}: workspace default {}", ErrInvalid, strfmt::Quote(kind));
    }
    if (kind == kKindWorktree && !git) {
      return errs::Errorf("{}: {} is not a git repository, only a checkout is possible", ErrInvalid, p.Path);
    }
    p.WorkspaceDefault = kind;
  }
  if (u.ConfigSource) {
    if (*u.ConfigSource != "repo" && *u.ConfigSource != "local") {
      return errs::Errorf("{}: config source {}", ErrInvalid, strfmt::Quote(*u.ConfigSource));
    }
    p.ConfigSource = *u.ConfigSource;
  }
  if (u.Config) {
    // Starting from the stored settings keeps what this update does not carry, such as the script
    // hashes written by ApproveScripts. A field that is set replaces the old value whole; copy
    // files are not merged.
    auto s = DecodeSettings(p.Settings);
    if (!s.ok()) return s.error();
    const ConfigUpdate& c = *u.Config;
    if (c.CopyFiles) s->CopyFiles = *c.CopyFiles;
    if (c.Setup) s->Setup = *c.Setup;
    if (c.Teardown) s->Teardown = *c.Teardown;
    if (c.Agent) s->Agent = *c.Agent;
    if (c.QuickCreate) s->QuickCreate = *c.QuickCreate;
    p.Settings = EncodeSettings(*s);
  }
  if (u.PRPolling) p.PRPolling = *u.PRPolling;
  if (u.AllowForkPRs) p.AllowForkPRs = *u.AllowForkPRs;
  if (u.FinishedReviews) {
    if (*u.FinishedReviews != "remove" && *u.FinishedReviews != "archive") {
      return errs::Errorf("{}: finished reviews {}", ErrInvalid, strfmt::Quote(*u.FinishedReviews));
    }
    p.FinishedReviews = *u.FinishedReviews;
  }

  if (errs::Error err = s_.c.Store->Projects().UpdateProject(ctx, p)) return err;
  PublishProject(ctx, p);
  return p;
}

// Removes the workspaces first and the project row last, with an event after each deletion. An
// error midway leaves the project and the remaining workspaces in the store, so a later call can
// go on from there.
errs::Error Projects::RemoveProject(const ctx::Context& ctx, const std::string& id) {
  std::lock_guard lock(s_.mu);
  auto p = s_.c.Store->Projects().Project(ctx, id);
  if (!p.ok()) return p.error();
  auto workspaces = s_.c.Store->Workspaces().Workspaces(ctx, id);
  if (!workspaces.ok()) return workspaces.error();
  // A separate pass before the deleting one, so a project with a worktree is refused before any
  // session is stopped or row deleted.
  for (const store::Workspace& w : *workspaces) {
    if (w.Kind == kKindWorktree) {
      return errs::Errorf("{}: project {} still has worktree workspaces", ErrInvalid, strfmt::Quote(p->Name));
    }
  }
  for (const store::Workspace& w : *workspaces) {
    if (s_.sessions != nullptr) {
      // Sessions are stopped while the workspace row still exists; if that fails, the row is kept.
      if (errs::Error err = s_.sessions->StopWorkspace(ctx, w.ID)) {
        return errs::Wrap(err, "stop sessions of " + w.Name);
      }
    }
    if (errs::Error err = s_.c.Store->Workspaces().DeleteWorkspace(ctx, w.ID)) return errs::Wrap(err, "delete workspace " + w.Name);
    auto event = std::make_unique<v1::Event>();
    event->set_workspace_removed(w.ID);
    PublishEvent(s_.c.Bus, std::move(event));
  }
  if (errs::Error err = s_.c.Store->Projects().DeleteProject(ctx, id)) return err;
  auto event = std::make_unique<v1::Event>();
  event->set_project_removed(id);
  PublishEvent(s_.c.Bus, std::move(event));
  return {};
}

// The caller sends the hashes of the scripts it means to approve. They are compared with the
// current ones under the lock and then stored in the settings.
errs::Result<store::Project> Projects::ApproveScripts(const ctx::Context& ctx, const std::string& id,
                                                      const std::string& setup_hash,
                                                      const std::string& teardown_hash) {
  std::lock_guard lock(s_.mu);
  auto row = s_.c.Store->Projects().Project(ctx, id);
  if (!row.ok()) return row.error();
  auto eff = s_.Effective(ctx, *row);
  if (!eff.ok()) return eff.error();
  // Both hashes must match. If the setup script was edited after the caller read its hash, the
  // values differ and nothing is approved, not even an unchanged teardown script.
  if (setup_hash != eff->SetupHash || teardown_hash != eff->TeardownHash) return ErrScriptsChanged;
  auto s = DecodeSettings(row->Settings);
  if (!s.ok()) return s.error();
  s->ApprovedSetup = setup_hash;
  s->ApprovedTeardown = teardown_hash;
  store::Project p = *row;
  p.Settings = EncodeSettings(*s);
  if (errs::Error err = s_.c.Store->Projects().UpdateProject(ctx, p)) return err;
  PublishProject(ctx, p);
  return p;
}

// The store does the reordering. Positions are read before and after it to find out which rows it
// moved.
errs::Result<store::Project> Projects::MoveProject(const ctx::Context& ctx, const std::string& id,
                                                   const std::string& before_id) {
  std::lock_guard lock(s_.mu);
  auto before = s_.c.Store->Projects().Projects(ctx);
  if (!before.ok()) return before.error();
  std::map<std::string, int64_t> was;
  for (const store::Project& p : *before) was[p.ID] = p.Position;
  if (errs::Error err = s_.c.Store->Projects().MoveProject(ctx, id, before_id)) return err;
  auto after = s_.c.Store->Projects().Projects(ctx);
  if (!after.ok()) return after.error();
  std::optional<store::Project> moved;
  for (const store::Project& p : *after) {
    auto it = was.find(p.ID);
    // Announces only rows whose position changed, or that were not in the first list. If two of
    // three projects swap places and the third keeps its position, two events go out.
    if (it == was.end() || it->second != p.Position) PublishProject(ctx, p);
    if (p.ID == id) moved = p;
  }
  // Reached when the reordering succeeded but the second list lacks the project, so there is no
  // row to return.
  if (!moved) return errs::Errorf("{}: project {}", store::ErrNotFound, id);
  return *moved;
}

void Projects::PublishProject(const ctx::Context& ctx, const store::Project& row) {
  // Checked before the message is built, because building it resolves the project's configuration.
  if (s_.c.Bus == nullptr) return;
  auto event = std::make_unique<v1::Event>();
  *event->mutable_project_changed() = ProjectToProto(ctx, row);
  s_.c.Bus->Publish(std::move(event), /*durable=*/true);
}

// The request wins, then the configured agent, then claude. A requested agent returns before the
// configuration is read, so a broken configuration does not block it.
errs::Result<std::string> Projects::ResolveAgent(const ctx::Context& ctx, const store::Project& row,
                                                 const std::string& requested) const {
  if (!requested.empty()) return requested;
  auto eff = s_.Effective(ctx, row);
  if (!eff.ok()) return eff.error();
  return eff->Agent.empty() ? std::string("claude") : eff->Agent;
}

// Has no error result: when the configuration cannot be resolved it logs a warning and answers
// from the row alone.
workspace::Effective Projects::ResolveForProto(const ctx::Context& ctx, const store::Project& row) const {
  auto eff = s_.Effective(ctx, row);
  if (eff.ok()) return std::move(*eff);
  s_.c.Log.Warn("resolve project config", {{"project", row.ID}, {"err", eff.error()}});
  workspace::Effective fallback;
  fallback.BaseBranch = row.BaseBranch;
  fallback.WorkspaceDefault = row.WorkspaceDefault;
  // Settings that cannot be decoded leave QuickCreate at its default. Scripts, hashes and agent
  // keep their defaults in the fallback either way.
  if (auto s = DecodeSettings(row.Settings); s.ok()) fallback.QuickCreate = s->QuickCreate;
  return fallback;
}

v1::Project Projects::ProjectToProto(const ctx::Context& ctx, const store::Project& row) const {
  return ProjectProto(row, ResolveForProto(ctx, row));
}

// Resolves the configuration once for both results, so the script texts belong to the same reading
// as the hashes in the message.
v1::Project Projects::ProjectToProtoWithScripts(const ctx::Context& ctx, const store::Project& row,
                                                RepoScriptTexts* scripts) const {
  workspace::Effective eff = ResolveForProto(ctx, row);
  *scripts = RepoScriptTexts{};
  // The output was reset just above, so for a local source the caller gets empty texts and nothing
  // left over from an earlier use.
  if (row.ConfigSource == "repo") {
    *scripts = RepoScriptTexts{eff.SetupBody, eff.TeardownBody, eff.Setup, eff.Teardown};
  }
  return ProjectProto(row, eff);
}

}  // namespace corvane::workspace
