// Worktree creation: the checks of a request, the branch and base it gets,
// the fetch, the reservation, git's worktree add and the set-up.
#include "core/internal/workspace/create.h"

#include <sys/stat.h>

#include <set>
#include <utility>
#include <vector>

#include "core/internal/paths/join.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/strfmt/utf8.h"
#include "core/internal/sync/deferred.h"
#include "core/internal/workspace/copy_files.h"
#include "core/internal/workspace/reserve.h"
#include "core/internal/workspace/script.h"
#include "core/internal/workspace/state.h"

namespace corvane::workspace {

namespace {

constexpr char kOrigin[] = "origin";

// Tells only whether a fetch is wanted; whether there is something to fetch is FetchTarget's
// answer, and CreateWorktree needs both. kAuto is a plain yes here because FetchTarget has applied
// its conditions. With kUnspecified a false Fetch does not overrule the user's setting, and a
// value outside the enum means no fetch.
bool ShouldFetch(const CreateOptions& opts, bool fetch_on_create) {
  switch (opts.FetchMode) {
    case FetchMode::kAlways:
    case FetchMode::kAuto:
      return true;
    case FetchMode::kUnspecified:
      return opts.Fetch || fetch_on_create;
    default:
      return false;
  }
}

std::string Joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

// Keeps two outcomes apart: a check that could not run passes on its own error, while a bad name
// wraps ErrInvalid. The argument what only names the checked thing in the message.
errs::Error State::CheckBranch(const ctx::Context& ctx, std::string_view what, const std::string& name,
                               const store::Project& project) const {
  auto valid = Git().Queries().ValidBranch(ctx, project.Path, name);
  if (!valid.ok()) return errs::Errorf("check {} name: {}", what, valid.error());
  if (!*valid) return errs::Errorf("{}: {} {} is not a valid branch name", ErrInvalid, what, strfmt::Quote(name));
  return {};
}

errs::Result<bool> State::ValidNewBranch(const ctx::Context& ctx, const std::string& name,
                                         const store::Project& project) const {
  // Git would take "refs/heads/x" as a branch name and make refs/heads/refs/heads/x of it, so such
  // names are refused before git is asked.
  if (name.starts_with("refs/")) return false;
  return Git().Queries().ValidBranch(ctx, project.Path, name);
}

errs::Result<BranchMode> State::ExistingBranchMode(const ctx::Context& ctx, const std::string& branch, bool origin,
                                                   const store::Project& project) const {
  gitx::Git git = Git();
  auto local = git.Queries().BranchExists(ctx, project.Path, branch);
  if (!local.ok()) return errs::Errorf("check branch: {}", local.error());
  // Local comes first: a branch that exists both here and on origin is checked out as it stands
  // locally.
  if (*local) return BranchMode::kExistingBranch;
  if (origin) {
    auto remote = git.Queries().RemoteBranchExists(ctx, project.Path, kOrigin, branch);
    if (!remote.ok()) return errs::Errorf("check remote branch: {}", remote.error());
    if (*remote) return BranchMode::kTrackBranch;
  }
  // ErrInvalid marks "not found" as against a git call that failed; FetchTarget and CreateWorktree
  // both branch on that difference.
  return errs::Errorf("{}: branch {} not found locally or on {} as last fetched", ErrInvalid, strfmt::Quote(branch),
                      kOrigin);
}

errs::Result<std::string> State::CommitOf(const ctx::Context& ctx, const std::string& ref,
                                          const store::Project& project) const {
  auto commit = Git().Queries().ResolveCommit(ctx, project.Path, ref);
  if (!commit.ok()) return errs::Errorf("resolve {}: {}", ref, commit.error());
  // Two layers: the result says whether git could be asked, the optional inside it whether ref
  // names a commit.
  if (!*commit) return errs::Errorf("{}: {} is not a commit in {}", ErrInvalid, ref, project.Name);
  return **commit;
}

errs::Result<State::ResolvedBase> State::ResolveBase(const ctx::Context& ctx, const std::string& default_branch,
                                                     const std::string& base, bool origin,
                                                     const store::Project& project) const {
  gitx::Git git = Git();
  ResolvedBase out{.base = base};
  // With the default branch "main", an empty base becomes "origin/main" if that is known from
  // origin, else the local "main". A base that was given is taken as it is.
  if (out.base.empty()) {
    out.base = default_branch;
    if (origin) {
      auto remote = git.Queries().RemoteBranchExists(ctx, project.Path, kOrigin, default_branch);
      if (!remote.ok()) return errs::Errorf("check remote base: {}", remote.error());
      if (*remote) out.base = std::string(kOrigin) + "/" + default_branch;
    }
  }
  auto commit = git.Queries().ResolveCommit(ctx, project.Path, out.base);
  if (!commit.ok()) return errs::Errorf("check base: {}", commit.error());
  // A base that names no commit is no error here: commit stays empty, and CreateWorktree words the
  // refusal with the base that was tried.
  out.commit = commit->value_or("");
  return out;
}

errs::Result<bool> State::BaseOnOrigin(const ctx::Context& ctx, const std::string& base, bool origin,
                                       const store::Project& project) const {
  const std::string prefix = std::string(kOrigin) + "/";
  // "origin/main" goes on to ask for "main". A bare "origin/", a name without the prefix, or a
  // project without that remote is answered with false, without asking git.
  if (!base.starts_with(prefix) || base.size() == prefix.size() || !origin) return false;
  auto remote = Git().Queries().RemoteBranchExists(ctx, project.Path, kOrigin, base.substr(prefix.size()));
  if (!remote.ok()) return errs::Errorf("check remote base: {}", remote.error());
  return *remote;
}

errs::Result<Creation::FetchPlan> Creation::FetchTarget(const ctx::Context& ctx, const std::string& default_branch,
                                                        bool origin, const store::Project& project,
                                                        const CreateOptions& opts) const {
  if (!origin) return FetchPlan{};
  bool automatic = opts.FetchMode == FetchMode::kAuto;
  // An automatic fetch of an existing branch applies only if the branch is on origin and not
  // local. One found in neither place gives an empty plan instead of an error, because
  // CreateWorktree looks it up again and words the refusal.
  if (automatic && !opts.Branch.empty()) {
    auto mode = s_.ExistingBranchMode(ctx, opts.Branch, origin, project);
    if (!mode.ok()) {
      if (errs::Is(mode.error(), ErrInvalid)) return FetchPlan{};
      return mode.error();
    }
    return FetchPlan{.branch = opts.Branch, .applies = *mode == BranchMode::kTrackBranch};
  }
  // In automatic mode the default branch is fetched only if origin's copy of it is already known
  // here.
  if (automatic && opts.Base.empty()) {
    auto remote = s_.Git().Queries().RemoteBranchExists(ctx, project.Path, kOrigin, default_branch);
    if (!remote.ok()) return errs::Errorf("check remote base: {}", remote.error());
    return FetchPlan{.branch = default_branch, .applies = *remote};
  }
  // Also reached when Branch is set and the mode is not automatic, as Base is then empty. The plan
  // names the default branch, and CreateWorktree fetches Branch in addition.
  if (opts.Base.empty()) return FetchPlan{.branch = default_branch, .applies = true};
  const std::string prefix = std::string(kOrigin) + "/";
  // "origin/feature/x" gives the branch "feature/x"; a rest that is no valid branch name makes the
  // plan not apply. Any other base, such as a tag or a commit, falls through to the empty plan.
  if (opts.Base.starts_with(prefix) && opts.Base.size() > prefix.size()) {
    std::string rest = opts.Base.substr(prefix.size());
    auto valid = s_.Git().Queries().ValidBranch(ctx, project.Path, rest);
    if (!valid.ok()) return errs::Errorf("check base name: {}", valid.error());
    return FetchPlan{.branch = rest, .applies = *valid};
  }
  return FetchPlan{};
}

// Gathers the names taken by workspaces and branches once, then asks the disk for each name drawn.
// Nothing is reserved by this, so the name can still be refused in ReserveWorktree.
errs::Result<std::string> State::SuggestSlug(const ctx::Context& ctx, const store::Project& project) const {
  auto rows = c.Store->Workspaces().Workspaces(ctx, project.ID);
  if (!rows.ok()) return rows.error();
  std::set<std::string> in_use;
  for (const store::Workspace& w : *rows) in_use.insert(w.Name);
  if (!project.BaseBranch.empty()) {
    auto branches = Git().Queries().Branches(ctx, project.Path);
    if (!branches.ok()) return errs::Errorf("list branches: {}", branches.error());
    const std::string prefix = c.User.BranchPrefix + "/";
    for (const gitx::Branch& b : branches->local) {
      // With the prefix "me", the branch "me/calm-fox" rules out "calm-fox", because a new
      // worktree of that slug would by default get the very same branch.
      if (b.name.starts_with(prefix)) in_use.insert(b.name.substr(prefix.size()));
    }
  }
  return RandomSlug([&](const std::string& name) {
    if (in_use.contains(name)) return true;
    struct stat st;
    // lstat does not follow links, so a dangling link at the place counts as taken too.
    return lstat(paths::Join({project.WorktreeRoot, project.Name, name}).c_str(), &st) == 0;
  });
}

errs::Result<store::Workspace> Creation::CreateWorktree(const ctx::Context& ctx, const std::string& project_id,
                                                        const CreateOptions& opts, CreateReport* report) {
  std::string slug = opts.Slug;
  // Name counts only when no slug is given. With neither, slug stays empty past these checks and
  // is filled in later: drawn further down, or made from the pull request.
  if (slug.empty() && !opts.Name.empty()) {
    slug = NormalizeName(opts.Name);
    if (slug.empty()) return errs::Errorf("{}: the name has no letters or digits", ErrInvalid);
  }
  if (!slug.empty() && !IsSlug(slug)) {
    return errs::Errorf("{}: slug {} must match {}", ErrInvalid, strfmt::Quote(slug), kSlugPattern);
  }
  if (opts.PullRequest && (!opts.Branch.empty() || !opts.Base.empty() || !opts.NewBranch.empty())) {
    return errs::Errorf("{}: a pull request cannot be combined with a branch, base or new branch", ErrInvalid);
  }
  if (!opts.Branch.empty() && !opts.Base.empty()) {
    return errs::Errorf("{}: an existing branch and a base cannot be combined", ErrInvalid);
  }
  if (!opts.Branch.empty() && !opts.NewBranch.empty()) {
    return errs::Errorf("{}: an existing branch and a new branch name cannot be combined", ErrInvalid);
  }
  auto project = s_.c.Store->Projects().Project(ctx, project_id);
  if (!project.ok()) return project.error();
  if (project->BaseBranch.empty()) {
    return errs::Errorf("{}: {} is not a git repository, only a checkout is possible", ErrInvalid, project->Path);
  }
  auto eff = s_.Effective(ctx, *project);
  if (!eff.ok()) return eff.error();
  // Checked for both ways of creation, before the configured branch is used in any fetch or
  // lookup.
  if (errs::Error err = s_.CheckBranch(ctx, "base branch", eff->BaseBranch, *project)) return err;
  if (opts.PullRequest) return CreateFromPullRequest(ctx, slug, *project, *eff, *opts.PullRequest, report);

  gitx::Git git = s_.Git();
  if (!opts.Branch.empty()) {
    if (errs::Error err = s_.CheckBranch(ctx, "branch", opts.Branch, *project)) return err;
  }
  if (!opts.NewBranch.empty()) {
    auto valid = s_.ValidNewBranch(ctx, opts.NewBranch, *project);
    if (!valid.ok()) return errs::Errorf("check new branch name: {}", valid.error());
    if (!*valid) {
      return errs::Errorf("{}: new branch {} is not a valid branch name", ErrInvalid, strfmt::Quote(opts.NewBranch));
    }
    // Asked before the fetch, so that a name already taken costs no trip to origin.
    auto exists = git.Queries().BranchExists(ctx, project->Path, opts.NewBranch);
    if (!exists.ok()) return errs::Errorf("check branch: {}", exists.error());
    if (*exists) return errs::Errorf("{}: branch {}", ErrExists, opts.NewBranch);
  }
  if (slug.empty()) {
    auto drawn = s_.SuggestSlug(ctx, *project);
    if (!drawn.ok()) return drawn.error();
    slug = std::move(*drawn);
  }
  auto origin = git.Queries().RemoteExists(ctx, project->Path, kOrigin);
  if (!origin.ok()) return errs::Errorf("list remotes: {}", origin.error());
  auto plan = FetchTarget(ctx, eff->BaseBranch, *origin, *project, opts);
  if (!plan.ok()) return plan.error();

  std::string output;
  std::vector<std::string> fetch_notes;
  errs::Error branch_fetch_err;
  const bool fetch = plan->applies && ShouldFetch(opts, s_.c.User.FetchOnCreate);
  if (fetch) {
    // A failed fetch does not end the creation: it is noted twice, as a line of output and for the
    // report's fetch error, and the work goes on with what was fetched last. The error is also
    // returned, for the caller to keep if it concerns the requested branch.
    auto fetch_one = [&](const std::string& branch) {
      errs::Error err = git.Changes().Fetch(ctx, project->Path, kOrigin, branch);
      if (err) {
        output += fmt::format("fetch {} {} failed, using the last fetched state: {}\n", kOrigin, branch, err);
        fetch_notes.push_back(fmt::format("fetch {} {}: {}", kOrigin, branch, err));
      }
      return err;
    };
    if (!plan->branch.empty()) {
      errs::Error err = fetch_one(plan->branch);
      // Kept only for the requested branch, since a failed fetch of another one would not explain
      // why this one is missing.
      if (plan->branch == opts.Branch) branch_fetch_err = err;
    }
    // With FetchMode kAlways and Branch "x", the plan fetches "main" as the default branch and
    // this line "x". When the plan already named "x", it is not fetched twice.
    if (!opts.Branch.empty() && opts.Branch != plan->branch) branch_fetch_err = fetch_one(opts.Branch);
  }

  Reservation r{.Slug = slug};
  if (!opts.Branch.empty()) {
    // Must come after the fetch, which may have just brought the branch in. If it is still not
    // found, the error adds the most useful cause known: the failed fetch, or else that no fetch
    // was made although there is an origin.
    auto mode = s_.ExistingBranchMode(ctx, opts.Branch, *origin, *project);
    if (!mode.ok()) {
      if (!errs::Is(mode.error(), ErrInvalid)) return mode.error();
      if (branch_fetch_err) {
        return errs::Errorf("{}; fetch {} {} failed: {}", mode.error(), kOrigin, opts.Branch, branch_fetch_err);
      }
      if (!fetch && *origin) return errs::Errorf("{}; use --fetch to fetch it from {} first", mode.error(), kOrigin);
      return mode.error();
    }
    bool track = *mode == BranchMode::kTrackBranch;
    r.Mode = *mode;
    r.Branch = opts.Branch;
    r.BaseRef = track ? std::string(kOrigin) + "/" + opts.Branch : opts.Branch;
    // The full ref name leaves no doubt which ref is meant: a tag called like the branch cannot be
    // picked up instead.
    auto commit = s_.CommitOf(ctx, (track ? "refs/remotes/origin/" : "refs/heads/") + opts.Branch, *project);
    if (!commit.ok()) return commit.error();
    r.BaseCommit = std::move(*commit);
  } else {
    // Resolved after the fetch, so that a base on origin yields the commit just fetched.
    auto base = s_.ResolveBase(ctx, eff->BaseBranch, opts.Base, *origin, *project);
    if (!base.ok()) return base.error();
    if (base->commit.empty()) {
      return errs::Errorf("{}: base {} is not a commit in {}", ErrInvalid, strfmt::Quote(base->base), project->Name);
    }
    r.Mode = BranchMode::kNewBranch;
    // With the prefix "me" and the slug "fix-login" the branch becomes "me/fix-login".
    r.Branch = opts.NewBranch.empty() ? s_.c.User.BranchPrefix + "/" + slug : opts.NewBranch;
    r.BaseRef = std::move(base->base);
    r.BaseCommit = std::move(base->commit);
  }
  // Tracking counts as created too, because git makes a local branch for it that a rollback has to
  // remove.
  r.Created = r.Mode != BranchMode::kExistingBranch;

  auto row = reservations_.ReserveWorktree(ctx, *project, r);
  if (!row.ok()) return row.error();
  // Declared after row, so it runs first on the way out, while row->ID can still be read.
  sync::Deferred release([&] { s_.Release(row->ID); });
  // Neither git's worktree add nor the rollback after it may be cut off halfway by the caller
  // going away.
  const ctx::Context work = ctx::WithoutCancel(ctx);
  if (errs::Error err = AddWorktree(work, r.Mode, *project, *row)) return err;
  auto done = SetUpWorktree(work, output, *project, *eff, *row);

  // Filled before done is looked at by anyone, so the output is there even if the last status
  // change failed.
  FillReport(output, r, Joined(fetch_notes, "; "), report);
  return done;
}

void Creation::FillReport(std::string_view output, const Reservation& r, std::string fetch_error,
                          CreateReport* report) {
  if (report == nullptr) return;
  // Drops the front, so the end of the setup script's output survives. The cut can fall inside a
  // character, which is why the text is made valid UTF-8 only afterwards.
  if (output.size() > kOutputMax) output.remove_prefix(output.size() - kOutputMax);
  report->Output = strfmt::ToValidUTF8(output);
  report->Base = r.BaseRef;
  report->BaseCommit = r.BaseCommit;
  report->FetchError = std::move(fetch_error);
}

errs::Error Creation::AddWorktree(const ctx::Context& ctx, BranchMode mode, const store::Project& project,
                                  const store::Workspace& row) {
  gitx::Git git = s_.Git();
  errs::Error err;
  switch (mode) {
    case BranchMode::kNewBranch:
      // Starts from the resolved commit and not from the base's name, so the worktree matches the
      // reported BaseCommit even if the base has moved since.
      err = git.Worktrees().WorktreeAdd(ctx, project.Path, row.Path, row.Branch, row.BaseCommit);
      break;
    case BranchMode::kExistingBranch:
      err = git.Worktrees().WorktreeCheckout(ctx, project.Path, row.Path, row.Branch);
      break;
    case BranchMode::kTrackBranch:
      err = git.Worktrees().WorktreeTrack(ctx, project.Path, row.Path, row.Branch, std::string(kOrigin) + "/" + row.Branch);
      break;
    default:
      return {};
  }
  if (!err) return {};
  // Rolled back before the error is returned, so callers must not undo the reservation again.
  reservations_.UndoWorktreeAdd(ctx, project, row);
  return errs::Errorf("create worktree: {}", err);
}

errs::Result<store::Workspace> Creation::SetUpWorktree(const ctx::Context& ctx, std::string& output,
                                                       const store::Project& project,
                                                       const workspace::Effective& eff, const store::Workspace& row) {
  // For a fork neither the project's local files are copied nor the script run, so foreign code
  // does not end up beside them. The workspace is still "ready".
  if (s_.FromPullRef(ctx, project, row)) {
    output += "Setup skipped: pull request from a fork\n";
    return s_.SetStatus(ctx, row.ID, kStatusReady);
  }
  // Copied before the setup script runs, so that the script finds the files in place. A skipped
  // file shows up in the output but does not change the status.
  for (const std::string& note : CopyFiles(project.Path, row.Path, eff.CopyFiles)) output += note + "\n";
  std::string_view status = kStatusReady;
  // Approval matters only if there is something to run: a project without a setup script is
  // "ready" even when not approved.
  if (eff.SetupBody.empty()) {
    // Nothing to run.
  } else if (eff.Approved) {
    auto rec = scripts_.Run("setup", eff.SetupBody, s_.c.SetupTimeout, row);
    // An error means there is no record of a run, only a message. A script that ran and ended
    // badly has its output kept, and a timeout counts as failure whatever the exit code.
    if (!rec.ok()) {
      output += rec.error().message() + "\n";
      status = kStatusFailed;
    } else {
      output += rec->Output;
      if (rec->ExitCode != 0 || rec->TimedOut) status = kStatusFailed;
    }
  } else {
    output +=
        "setup skipped: the project's repository scripts changed or were never approved; approve them to run "
        "setup\n";
    status = kStatusFailed;
  }
  return s_.SetStatus(ctx, row.ID, status);
}

// Reads the branch's "merge" setting: "refs/pull/12/head" means a pull request's ref, while
// "refs/heads/fix" or no setting at all does not.
bool State::FromPullRef(const ctx::Context& ctx, const store::Project& project, const store::Workspace& row) const {
  if (row.Branch.empty()) return false;
  auto merge = Git().Changes().BranchConfig(ctx, project.Path, row.Branch, "merge");
  if (!merge.ok()) {
    c.Log.Warn("read branch config", {{"workspace", row.ID}, {"err", merge.error()}});
    // An unreadable setting counts as a fork, so in doubt the setup is skipped.
    return true;
  }
  return merge->has_value() && (*merge)->starts_with("refs/pull/");
}

}  // namespace corvane::workspace
