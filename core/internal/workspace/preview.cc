// Previews::Preview: what a workspace creation would use and what stands in
// its way, from the store and read-only git commands.
#include "core/internal/workspace/preview.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/internal/strfmt/quote.h"
#include "core/internal/sys/error.h"
#include "core/internal/workspace/project.h"
#include "core/internal/workspace/pull_request_branch.h"
#include "core/internal/workspace/placement.h"
#include "core/internal/workspace/state.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::workspace {

namespace {

// The one remote these previews look at. Some refs below spell out "refs/remotes/origin/", so a
// change here has to be made there as well.
constexpr char kOrigin[] = "origin";
// One budget for the whole preview, shared by its store reads and git commands, not a limit per
// command.
constexpr auto kPreviewDeadline = std::chrono::seconds(5);

// Appends a problem the user can act on, in the order found. The methods below keep to one split:
// a conflict or bad input becomes a problem and the method still returns success, while a failed
// store read or git command is returned as an error and ends the preview.
void Add(Preview* out, std::string field, std::string code, std::string message, std::string workspace_id = "",
         std::string suggestion = "") {
  out->Problems.push_back(Problem{std::move(field), std::move(code), std::move(message), std::move(workspace_id),
                                  std::move(suggestion)});
}

// Lets a later step see that a field already has a problem and skip a second one on the same
// field.
bool HasProblem(const Preview& p, std::string_view field) {
  for (const Problem& problem : p.Problems) {
    if (problem.Field == field) return true;
  }
  return false;
}

// Words that end the messages about a bad or missing default base, so the user knows which setting
// to change.
std::string BaseSource(const Effective& eff) {
  return eff.BaseFromRepo ? "base_branch in .orvik/config.toml" : "the project's base branch";
}

// Maps by name, which keeps the numbers of the C++ enum independent of those on the wire. A value
// outside the enum comes out as UNSPECIFIED.
v1::BranchMode ModeToProto(BranchMode mode) {
  switch (mode) {
    case BranchMode::kNewBranch:
      return v1::BRANCH_MODE_NEW;
    case BranchMode::kExistingBranch:
      return v1::BRANCH_MODE_EXISTING;
    case BranchMode::kTrackBranch:
      return v1::BRANCH_MODE_TRACK;
    case BranchMode::kForkPullRequest:
      return v1::BRANCH_MODE_PULL_REQUEST;
  }
  return v1::BRANCH_MODE_UNSPECIFIED;
}

}  // namespace

v1::PreviewWorkspaceResponse PreviewToProto(const Preview& p) {
  v1::PreviewWorkspaceResponse r;
  r.set_slug(p.Slug);
  r.set_branch(p.Branch);
  r.set_branch_mode(ModeToProto(p.Mode));
  r.set_path(p.Path);
  r.set_base(p.Base);
  r.set_base_commit(p.BaseCommit);
  r.set_base_on_origin(p.BaseOnOrigin);
  r.set_fetch_default(p.FetchDefault);
  r.set_default_agent(p.DefaultAgent);
  for (const Problem& problem : p.Problems) {
    v1::WorkspaceProblem* w = r.add_problems();
    w->set_field(problem.Field);
    w->set_code(problem.Code);
    w->set_message(problem.Message);
    w->set_workspace_id(problem.WorkspaceID);
    w->set_suggestion(problem.Suggestion);
  }
  r.set_local_base(p.LocalBase);
  // The wire fields are 32-bit unsigned, so the counts are converted here.
  r.set_local_base_ahead(static_cast<uint32_t>(p.LocalBaseAhead));
  r.set_local_base_behind(static_cast<uint32_t>(p.LocalBaseBehind));
  return r;
}

// Fetches the project row that State's method of the same name needs. Unlike Preview it sets no
// deadline of its own and runs under the caller's context.
errs::Result<std::string> Previews::SuggestSlug(const ctx::Context& ctx, const std::string& project_id) {
  auto project = s_.c.Store->Projects().Project(ctx, project_id);
  if (!project.ok()) return project.error();
  return s_.SuggestSlug(ctx, *project);
}

errs::Result<Preview> Previews::Preview(const ctx::Context& parent, const std::string& project_id,
                                        const PreviewOptions& opts) {
  // A named context, not a structured binding: the steps below capture it.
  auto timed = ctx::WithTimeout(parent, kPreviewDeadline);
  // Refers into timed, which therefore has to stay alive until the method returns.
  const ctx::Context& ctx = timed.ctx;
  auto project = s_.c.Store->Projects().Project(ctx, project_id);
  if (!project.ok()) return project.error();
  // Inside this class the bare name Preview finds the method, so the type needs its namespace.
  workspace::Preview out;

  // A lambda lets each case return as soon as it is done and still reach the shared end, where the
  // default agent is filled in. An error from it discards what was gathered so far.
  auto steps = [&]() -> errs::Error {
    if (opts.Checkout) return PreviewCheckout(ctx, *project, &out);
    // An empty base branch marks a project without git. The slug is still worked out so the form
    // can show it, but path, branch and base are left as they were.
    if (project->BaseBranch.empty()) {
      out.Slug = NormalizeName(opts.Name);
      Add(&out, "location", kNotGit, "This project is not a git repository, so only its checkout can be used.");
      return {};
    }
    auto eff = s_.Effective(ctx, *project);
    if (!eff.ok()) return eff.error();
    gitx::Git git = s_.Git();
    auto origin = git.Queries().RemoteExists(ctx, project->Path, kOrigin);
    if (!origin.ok()) return errs::Errorf("list remotes: {}", origin.error());
    auto rows = s_.c.Store->Workspaces().Workspaces(ctx, project->ID);
    if (!rows.ok()) return rows.error();
    std::string name = opts.Name;
    // A typed name wins over the one made from the pull request. For number 42 with head
    // "feature/Add-Login" the name is "pr-42-add-login"; with neither source it stays empty and
    // PreviewName picks one.
    if (name.empty() && opts.PullRequest) name = PullRequestSlug(*opts.PullRequest);
    // A bad or taken name is a problem, not an error, so the branch and base are still examined
    // and the user sees their problems in the same answer.
    if (errs::Error err = PreviewName(ctx, *project, *rows, name, &out)) return err;
    // Returns the result directly, so the base-on-origin, fetch and local-base steps below do not
    // run for a pull request.
    if (opts.PullRequest) return PreviewPullRequest(ctx, *project, *rows, opts, &out);

    auto base_ok = git.Queries().ValidBranch(ctx, project->Path, eff->BaseBranch);
    if (!base_ok.ok()) return errs::Errorf("check base branch name: {}", base_ok.error());
    // The checks go on after this problem, because a base given in the options can still be
    // resolved without the default one.
    if (!*base_ok) {
      Add(&out, "base", kBadBranch,
          fmt::format("{} is not a valid branch name. It is {}.", strfmt::Quote(eff->BaseBranch), BaseSource(*eff)));
    }
    errs::Error err = opts.Branch.empty() ? PreviewNew(ctx, *project, *eff, opts, *origin, *base_ok, &out)
                                          : PreviewExisting(ctx, *project, *rows, opts, *origin, &out);
    if (err) return err;
    // An empty commit means the base was not resolved, which leaves nothing to look for on origin.
    if (!out.BaseCommit.empty()) {
      auto on_origin = s_.BaseOnOrigin(ctx, out.Base, *origin, *project);
      if (!on_origin.ok()) return on_origin.error();
      out.BaseOnOrigin = *on_origin;
    }
    out.FetchDefault = out.BaseOnOrigin;
    // Comparing local and remote copies of the base makes sense when a new branch starts from it
    // and there is a remote to compare with.
    if (out.Mode == BranchMode::kNewBranch && !out.BaseCommit.empty() && *origin) {
      return PreviewLocalBase(ctx, *project, eff->BaseBranch, &out);
    }
    return {};
  };
  if (errs::Error err = steps()) return err;
  out.DefaultAgent = DefaultAgent(ctx, *project);
  return out;
}

// Describes the workspace the project already has as its checkout, so name, branch and path come
// from the stored row and nothing is derived. A project without such a row is an error, not a
// problem, since the user cannot correct it in the form.
errs::Error Previews::PreviewCheckout(const ctx::Context& ctx, const store::Project& project, workspace::Preview* out) {
  auto rows = s_.c.Store->Workspaces().Workspaces(ctx, project.ID);
  if (!rows.ok()) return rows.error();
  // Points into rows, which must outlive it.
  const store::Workspace* checkout = nullptr;
  for (const store::Workspace& w : *rows) {
    if (w.Kind == kKindCheckout) {
      checkout = &w;
      break;
    }
  }
  if (checkout == nullptr) return errs::Errorf("{}: project {} has no checkout workspace", store::ErrNotFound, project.Name);
  out->Slug = checkout->Name;
  out->Branch = checkout->Branch;
  out->Mode = BranchMode::kExistingBranch;
  out->Path = checkout->Path;
  bool busy;
  {
    // The lock covers just the lookup in the shared set; the messages are built after it is
    // released.
    std::lock_guard lock(s_.mu);
    busy = s_.busy.contains(checkout->ID);
  }
  // A running setup is reported ahead of the stored status, so at most one of the two problems
  // appears.
  if (busy) {
    Add(out, "location", kCheckoutNotReady, "The project checkout is busy running setup.", checkout->ID);
  } else if (checkout->Status != kStatusReady) {
    Add(out, "location", kCheckoutNotReady, fmt::format("The project checkout is {}.", checkout->Status),
        checkout->ID);
  }
  return {};
}

// Settles the slug and path, then looks for a conflict, first in the stored workspaces and then on
// disk. The first one found ends the search. Must run before PreviewNew, which builds the branch
// from this slug and looks for a problem on "name".
errs::Error Previews::PreviewName(const ctx::Context& ctx, const store::Project& project,
                                  const std::vector<store::Workspace>& rows, const std::string& name,
                                  workspace::Preview* out) {
  if (!name.empty()) {
    out->Slug = NormalizeName(name);
    // Text such as "---" or "日本語" has nothing a slug can keep. The path stays unset, since there
    // is no folder name to build it from.
    if (out->Slug.empty()) {
      Add(out, "name", kBadName, "Use at least one letter or digit in the name.");
      return {};
    }
  } else {
    auto slug = s_.SuggestSlug(ctx, project);
    if (!slug.ok()) return slug.error();
    out->Slug = std::move(*slug);
  }
  // A preview must not write, so a missing worktree root is resolved as far as it exists and not
  // made.
  auto path = WorktreePath(out->Slug, /*create=*/false, project);
  if (!path.ok()) return path.error();
  out->Path = *path;
  for (const store::Workspace& w : rows) {
    // Two separate conflicts: a worktree of the same name, even if its folder lies elsewhere
    // because the root has changed since, and a workspace of whatever kind that sits on this exact
    // path.
    if ((w.Kind == kKindWorktree && w.Name == out->Slug) || w.Path == out->Path) {
      Add(out, "name", kNameTaken, fmt::format("Workspace {} already uses this name.", w.Name), w.ID);
      return {};
    }
  }
  struct stat st;
  // lstat does not follow links, so a dangling link at the path counts as existing. ENOENT, also
  // given when a parent folder is missing, means the place is free; other failures leave the
  // question open and are returned.
  if (lstat(out->Path.c_str(), &st) == 0) {
    Add(out, "name", kPathExists, fmt::format("Folder {} already exists.", out->Path));
  } else if (errno != ENOENT) {
    return errs::Errorf("check worktree path: {}", sys::Errno("lstat " + out->Path, errno));
  }
  return {};
}

// Fills in branch and mode before the checks, so the answer shows what was asked for even when a
// problem ends the work early.
errs::Error Previews::PreviewExisting(const ctx::Context& ctx, const store::Project& project,
                                      const std::vector<store::Workspace>& rows, const PreviewOptions& opts,
                                      bool origin, workspace::Preview* out) const {
  out->Branch = opts.Branch;
  out->Mode = BranchMode::kExistingBranch;
  // The options contradict each other from here on if a new name or a base is set too, so those
  // are refused before any git command runs.
  if (!opts.NewBranch.empty()) {
    Add(out, "branch", kBadBranch, "Choose an existing branch or a new branch name, not both.");
    return {};
  }
  if (!opts.Base.empty()) {
    Add(out, "base", kBadBranch, "An existing branch keeps its own commits, so it takes no base.");
    return {};
  }
  auto valid = s_.Git().Queries().ValidBranch(ctx, project.Path, opts.Branch);
  if (!valid.ok()) return errs::Errorf("check branch name: {}", valid.error());
  if (!*valid) {
    Add(out, "branch", kBadBranch, fmt::format("{} is not a valid branch name.", strfmt::Quote(opts.Branch)));
    return {};
  }
  auto mode = s_.ExistingBranchMode(ctx, opts.Branch, origin, project);
  if (!mode.ok()) {
    // ErrInvalid is the one failure taken to mean that the branch was not found; others are
    // returned as they are.
    if (!errs::Is(mode.error(), ErrInvalid)) return mode.error();
    Add(out, "branch", kBadBranch,
        fmt::format("Branch {} was not found locally or on {} as last fetched.", opts.Branch, kOrigin));
    return {};
  }
  out->Mode = *mode;
  bool track = *mode == BranchMode::kTrackBranch;
  // For branch "fix", tracking gives the base "origin/fix" and the ref "refs/remotes/origin/fix",
  // while a local branch gives "fix" and "refs/heads/fix". The full ref keeps a tag of the same
  // name from being picked.
  out->Base = track ? std::string(kOrigin) + "/" + opts.Branch : opts.Branch;
  std::string ref = (track ? "refs/remotes/origin/" : "refs/heads/") + opts.Branch;
  auto commit = s_.Git().Queries().ResolveCommit(ctx, project.Path, ref);
  if (!commit.ok()) return errs::Errorf("resolve {}: {}", ref, commit.error());
  // Without a commit the field stays empty, and Preview then skips its question about origin.
  if (*commit) out->BaseCommit = **commit;
  // Tracking creates the local branch later, so no worktree can have it checked out yet.
  if (track) return {};
  return PreviewBranchInUse(ctx, project, rows, opts.Branch, out);
}

// Git refuses by default to check out one branch in two worktrees, so an existing local branch is
// looked up among them. The branch is passed by its short name, without "refs/heads/".
errs::Error Previews::PreviewBranchInUse(const ctx::Context& ctx, const store::Project& project,
                                         const std::vector<store::Workspace>& rows, const std::string& branch,
                                         workspace::Preview* out) const {
  auto worktrees = s_.Git().Worktrees().Worktrees(ctx, project.Path);
  if (!worktrees.ok()) return errs::Errorf("list worktrees: {}", worktrees.error());
  for (const gitx::Worktree& wt : *worktrees) {
    if (wt.branch != branch) continue;
    for (const store::Workspace& w : rows) {
      // Matching the folder to a stored workspace lets the problem carry its ID; a worktree made
      // outside the program has no row and is named by its path below.
      if (w.Path == wt.path) {
        Add(out, "branch", kBranchInUse, fmt::format("Branch {} is checked out in workspace {}.", branch, w.Name),
            w.ID);
        return {};
      }
    }
    Add(out, "branch", kBranchInUse, fmt::format("Branch {} is checked out in {}.", branch, wt.path));
    return {};
  }
  return {};
}

// Works in two halves: first what the pull request would use is filled in, then conflicts are
// looked for. A problem found in the second half thus still comes with a branch, mode and base.
errs::Error Previews::PreviewPullRequest(const ctx::Context& ctx, const store::Project& project,
                                         const std::vector<store::Workspace>& rows, const PreviewOptions& opts,
                                         workspace::Preview* out) const {
  const workspace::PullRequest& pr = *opts.PullRequest;
  // A fork's branch is kept under its own local name; otherwise the head branch's name is used as
  // it is.
  out->Branch = pr.Fork ? pr.LocalBranch : pr.HeadBranch;
  // Comes before git is asked about the branch, so a name that fails the check is not used in a
  // query.
  if (errs::Error err = prs_.CheckPullRequest(ctx, project, pr)) {
    if (!errs::Is(err, ErrInvalid)) return err;
    Add(out, "branch", kBadBranch, "The pull request's branch cannot be checked out here.");
    return {};
  }
  auto exists = s_.Git().Queries().BranchExists(ctx, project.Path, out->Branch);
  if (!exists.ok()) return errs::Errorf("check branch: {}", exists.error());
  // A fork's commits are not under origin's refs, so the commit is taken from the pull request's
  // own data instead of being resolved here.
  if (pr.Fork) {
    out->Mode = BranchMode::kForkPullRequest;
    out->Base = out->Branch;
    out->BaseCommit = pr.HeadCommit;
  } else {
    // A branch that exists locally is used as it stands; otherwise one is to be made from origin's
    // copy, so the base and ref both move to the remote side.
    out->Mode = *exists ? BranchMode::kExistingBranch : BranchMode::kTrackBranch;
    const bool track = out->Mode == BranchMode::kTrackBranch;
    out->Base = track ? std::string(kOrigin) + "/" + out->Branch : out->Branch;
    std::string ref = (track ? "refs/remotes/origin/" : "refs/heads/") + out->Branch;
    auto commit = s_.Git().Queries().ResolveCommit(ctx, project.Path, ref);
    if (!commit.ok()) return errs::Errorf("resolve {}: {}", ref, commit.error());
    if (*commit) out->BaseCommit = **commit;
  }
  if (!opts.Branch.empty() || !opts.NewBranch.empty() || !opts.Base.empty()) {
    Add(out, "branch", kBadBranch, "A pull request brings its own branch, so it takes no branch or base.");
    return {};
  }
  // With no local branch of that name there is nothing to collide with.
  if (!*exists) return {};
  if (pr.Fork) {
    // A fork's local branch that already exists is fine if it belongs to this pull request.
    // ErrBranchTaken says it does not, and that becomes a problem; other errors end the preview.
    auto tied = prs_.ForkBranchExists(ctx, project, pr);
    if (!tied.ok()) {
      if (!errs::Is(tied.error(), ErrBranchTaken)) return tied.error();
      Add(out, "branch", kBranchExists,
          fmt::format("Branch {} exists and is not a checkout of pull request #{}.", out->Branch, pr.Number));
      return {};
    }
  }
  return PreviewBranchInUse(ctx, project, rows, out->Branch, out);
}

// Settles the new branch's name and then the commit it starts from. The halves are independent, so
// a clash on the name does not hide a missing base.
errs::Error Previews::PreviewNew(const ctx::Context& ctx, const store::Project& project,
                                 const workspace::Effective& eff, const PreviewOptions& opts, bool origin,
                                 bool base_ok, workspace::Preview* out) const {
  gitx::Git git = s_.Git();
  out->Mode = BranchMode::kNewBranch;
  if (!opts.NewBranch.empty()) {
    out->Branch = opts.NewBranch;
    auto valid = s_.ValidNewBranch(ctx, opts.NewBranch, project);
    if (!valid.ok()) return errs::Errorf("check branch name: {}", valid.error());
    if (*valid) {
      auto exists = git.Queries().BranchExists(ctx, project.Path, out->Branch);
      if (!exists.ok()) return errs::Errorf("check branch: {}", exists.error());
      if (*exists) Add(out, "branch", kBranchExists, fmt::format("Branch {} already exists.", out->Branch));
    } else {
      Add(out, "branch", kBadBranch, fmt::format("{} is not a valid branch name.", strfmt::Quote(opts.NewBranch)));
    }
  } else if (!out->Slug.empty()) {
    // With prefix "dev" and slug "fox" the branch is "dev/fox". When the slug is empty there is no
    // branch to show, and PreviewName has already reported why.
    out->Branch = s_.c.User.BranchPrefix + "/" + out->Slug;
    // A slug that is already refused needs no second problem on the same field.
    if (!HasProblem(*out, "name")) {
      auto exists = git.Queries().BranchExists(ctx, project.Path, out->Branch);
      if (!exists.ok()) return errs::Errorf("check branch: {}", exists.error());
      // Filed under "name", not "branch", because this branch comes from the name and changing the
      // name is what resolves it.
      if (*exists) Add(out, "name", kBranchExists, fmt::format("Branch {} already exists.", out->Branch));
    }
  }
  // The default base would be needed but is not a valid name. Preview has reported that, so it is
  // not passed on to git.
  if (opts.Base.empty() && !base_ok) return {};
  auto base = s_.ResolveBase(ctx, eff.BaseBranch, opts.Base, origin, project);
  if (!base.ok()) return base.error();
  out->Base = base->base;
  // ResolveBase reports a base it did not find through an empty commit, not an error; the base's
  // name is kept either way.
  if (!base->commit.empty()) {
    out->BaseCommit = base->commit;
    return {};
  }
  auto suggestion = SuggestBase(ctx, project, origin);
  if (!suggestion.ok()) return suggestion.error();
  // Quotes what the user typed if they gave a base; otherwise the message says where the default
  // came from, as the user did not type it.
  if (!opts.Base.empty()) {
    Add(out, "base", kBaseNotFound,
        fmt::format("Base {} was not found in this repository.", strfmt::Quote(opts.Base)), "", *suggestion);
  } else {
    Add(out, "base", kBaseNotFound,
        fmt::format("Branch {} was not found in this repository. It is {}.", eff.BaseBranch, BaseSource(eff)), "",
        *suggestion);
  }
  return {};
}

// Finds a base that is known to resolve: origin's default branch first, then the branch checked
// out in the project folder. An empty result means there is nothing to suggest.
errs::Result<std::string> Previews::SuggestBase(const ctx::Context& ctx, const store::Project& project,
                                                bool origin) const {
  gitx::Git git = s_.Git();
  if (origin) {
    auto head = git.Queries().RemoteHead(ctx, project.Path, kOrigin);
    if (!head.ok()) return errs::Errorf("read {}/HEAD: {}", kOrigin, head.error());
    if (*head && !(*head)->empty()) {
      // The head already includes the remote's name, as in "origin/main", so the ref becomes
      // "refs/remotes/origin/main". It is resolved because the remote's HEAD can name a branch
      // with no local copy of its commits.
      std::string ref = "refs/remotes/" + **head;
      auto commit = git.Queries().ResolveCommit(ctx, project.Path, ref);
      if (!commit.ok()) return errs::Errorf("resolve {}: {}", ref, commit.error());
      if (*commit) return **head;
    }
  }
  auto current = git.Queries().CurrentBranch(ctx, project.Path);
  if (!current.ok()) return errs::Errorf("read current branch: {}", current.error());
  if (current->empty()) return std::string();
  std::string ref = "refs/heads/" + *current;
  auto commit = git.Queries().ResolveCommit(ctx, project.Path, ref);
  if (!commit.ok()) return errs::Errorf("resolve {}: {}", ref, commit.error());
  // In a repository without commits the current branch has a name but no commit, so it would be no
  // use as a base.
  return *commit ? *current : std::string();
}

// Reports how far the local base branch and origin's copy have drifted apart. Its three fields are
// set together at the end, so leaving early reports no difference.
errs::Error Previews::PreviewLocalBase(const ctx::Context& ctx, const store::Project& project,
                                       const std::string& b, workspace::Preview* out) const {
  // Another base was chosen, so the state of the default branch does not matter. For b "main" both
  // "main" and "origin/main" go on.
  if (out->Base != b && out->Base != std::string(kOrigin) + "/" + b) return {};
  gitx::Git git = s_.Git();
  auto local = git.Queries().ResolveCommit(ctx, project.Path, "refs/heads/" + b);
  if (!local.ok()) return errs::Errorf("resolve {}: {}", b, local.error());
  auto remote = git.Queries().ResolveCommit(ctx, project.Path, "refs/remotes/origin/" + b);
  if (!remote.ok()) return errs::Errorf("resolve {}/{}: {}", kOrigin, b, remote.error());
  // A copy that is missing on one side cannot be compared, and equal commits have no difference to
  // show.
  if (!*local || !*remote || **local == **remote) return {};
  // The local commit goes first, so ahead counts commits that just the local branch has: two
  // unpushed commits and three on origin alone give 2 ahead and 3 behind.
  auto counts = git.Queries().AheadBehind(ctx, project.Path, **local, **remote);
  if (!counts.ok()) return errs::Errorf("compare {} with {}/{}: {}", b, kOrigin, b, counts.error());
  out->LocalBase = b;
  out->LocalBaseAhead = counts->ahead;
  out->LocalBaseBehind = counts->behind;
  return {};
}

// Tries the agent last used in the project, then the one its settings resolve to, then a fixed
// name, and returns the first that is usable or an empty string.
std::string Previews::DefaultAgent(const ctx::Context& ctx, const store::Project& project) const {
  // Usable means the user's settings list the agent with a command; a name without one could not
  // be started.
  auto usable = [&](const std::string& kind) {
    auto it = s_.c.User.Agents.find(kind);
    return !kind.empty() && it != s_.c.User.Agents.end() && !it->second.Command.empty();
  };
  if (usable(project.LastAgent)) return project.LastAgent;
  std::string resolved;
  // A failure here is logged and passed over, because a missing default should not cost the user
  // the whole preview.
  auto agent = projects_.ResolveAgent(ctx, project, "");
  if (agent.ok()) {
    resolved = *agent;
  } else {
    s_.c.Log.Warn("resolve project agent", {{"project", project.ID}, {"err", agent.error()}});
  }
  if (usable(resolved)) return resolved;
  if (usable("claude")) return "claude";
  return "";
}

}  // namespace corvane::workspace
