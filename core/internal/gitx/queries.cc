// The read-only questions: each one git command (or a short series) and
// its answer. Negative answers that git gives by exit status are no error.
#include <string>

#include "core/internal/gitx/git.h"
#include "core/internal/gitx/text_internal.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::gitx {
namespace {

bool Contains(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

// A trimmed answer, nullopt for an empty one.
std::optional<std::string> NonEmpty(std::string_view out) {
  std::string_view t = strfmt::TrimSpace(out);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

errs::Result<std::optional<std::string>> GitQueries::Toplevel(const ctx::Context& ctx, const std::string& dir) const {
  // Only the wording of git's message separates "outside a repository", a normal negative answer,
  // from other failures, which stay errors.
  auto out = git_->RunC(ctx, dir, kTimeLimit, {"rev-parse", "--show-toplevel"});
  if (!out.ok()) {
    if (Contains(StderrOf(out.error()), "not a git repository")) return std::optional<std::string>();
    return out.error();
  }
  return std::optional<std::string>(std::string(strfmt::TrimSpace(*out)));
}

// Tries three sources in turn: the default branch recorded for origin, then the branch HEAD names,
// then "main".
errs::Result<std::string> GitQueries::DefaultBranch(const ctx::Context& ctx, const std::string& repo) const {
  auto origin = git_->RunC(ctx, repo, kTimeLimit, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"});
  // A failure here is not reported, as a repository without origin/HEAD is normal. A real problem,
  // such as a directory that is no repository, shows up again in the second command and is
  // returned there.
  if (origin.ok()) {
    std::string_view name = strfmt::TrimSpace(*origin);
    // 7 is the length of "origin/": "origin/develop" becomes "develop".
    if (name.substr(0, 7) == "origin/") name.remove_prefix(7);
    if (!name.empty()) return std::string(name);
  }
  auto head = git_->RunC(ctx, repo, kTimeLimit, {"symbolic-ref", "--short", "HEAD"});
  if (!head.ok()) {
    // Status 128 is git's general fatal status, so the phrase is needed as well to recognise a
    // detached HEAD.
    if (ExitCode(head.error()) == 128 && Contains(StderrOf(head.error()), "not a symbolic ref")) {
      return std::string("main");
    }
    return head.error();
  }
  std::string_view name = strfmt::TrimSpace(*head);
  return name.empty() ? std::string("main") : std::string(name);
}

errs::Result<std::optional<std::string>> GitQueries::RemoteHead(const ctx::Context& ctx, const std::string& repo,
                                                         const std::string& remote) const {
  // The answer keeps the remote's name, as in "origin/main", unlike DefaultBranch. With --quiet a
  // ref that is missing or not symbolic gives status 1, which means no answer.
  auto out = git_->RunC(ctx, repo, kTimeLimit, {"symbolic-ref", "--quiet", "--short", "refs/remotes/" + remote + "/HEAD"});
  if (!out.ok()) {
    if (ExitCode(out.error()) == 1) return std::optional<std::string>();
    return out.error();
  }
  return NonEmpty(*out);
}

errs::Result<bool> GitQueries::Dirty(const ctx::Context& ctx, const std::string& dir) const {
  // --no-optional-locks must precede the subcommand; it keeps status from taking the index lock
  // just to refresh it, which could get in the way of another git command. Untracked files and
  // changes in submodules count as dirty.
  auto out = git_->Run(ctx, dir, kTimeLimit,
                 {"--no-optional-locks", "status", "--porcelain", "--ignore-submodules=none",
                  "--untracked-files=normal"});
  if (!out.ok()) return out.error();
  return !strfmt::TrimSpace(*out).empty();
}

errs::Result<std::optional<std::string>> GitQueries::ResolveCommit(const ctx::Context& ctx, const std::string& repo,
                                                            const std::string& rev) const {
  // An empty rev is answered without git; otherwise a bare "^{commit}" would be passed on.
  if (rev.empty()) return std::optional<std::string>();
  // "^{commit}" follows an annotated tag to its commit and rejects objects that lead to none.
  // --end-of-options keeps a rev such as "-x" from being read as an option, and --quiet turns an
  // unknown rev into status 1.
  auto out = git_->Run(ctx, repo, kTimeLimit, {"rev-parse", "--verify", "--quiet", "--end-of-options", rev + "^{commit}"});
  if (!out.ok()) {
    if (ExitCode(out.error()) == 1) return std::optional<std::string>();
    return out.error();
  }
  return std::optional<std::string>(std::string(strfmt::TrimSpace(*out)));
}

errs::Result<bool> GitQueries::CommitExists(const ctx::Context& ctx, const std::string& repo, const std::string& rev) const {
  auto found = ResolveCommit(ctx, repo, rev);
  if (!found.ok()) return found.error();
  return found->has_value();
}

// Unlike CommitExists, takes only a full object name, so a branch name or an abbreviation is
// refused before git runs rather than resolved.
errs::Result<bool> GitQueries::HasCommit(const ctx::Context& ctx, const std::string& repo, const std::string& commit) const {
  if (!FullObjectName(commit)) return internal::Refused("git rev-parse: invalid commit " + strfmt::Quote(commit));
  auto out =
      git_->Run(ctx, repo, kTimeLimit, {"rev-parse", "--verify", "--quiet", "--end-of-options", commit + "^{commit}"});
  if (!out.ok()) {
    if (ExitCode(out.error()) == 1) return false;
    return out.error();
  }
  return true;
}

errs::Result<std::optional<std::string>> GitQueries::MergeBase(const ctx::Context& ctx, const std::string& dir,
                                                        const std::string& a, const std::string& b) const {
  auto out = git_->RunC(ctx, dir, kTimeLimit, {"merge-base", "--end-of-options", a, b});
  if (!out.ok()) {
    // Status 1 means the histories share no commit. An unknown name is treated the same way here,
    // while IsAncestor reports it as an error.
    if (ExitCode(out.error()) == 1 || Contains(StderrOf(out.error()), "Not a valid object name")) {
      return std::optional<std::string>();
    }
    return out.error();
  }
  return std::optional<std::string>(std::string(strfmt::TrimSpace(*out)));
}

errs::Result<bool> GitQueries::IsAncestor(const ctx::Context& ctx, const std::string& dir, const std::string& a,
                                   const std::string& b) const {
  auto out = git_->RunC(ctx, dir, kTimeLimit, {"merge-base", "--is-ancestor", "--end-of-options", a, b});
  if (!out.ok()) {
    // Status 1 is git's plain "no". Other failures, an unknown name among them, must not pass for
    // "no".
    if (ExitCode(out.error()) == 1) return false;
    return out.error();
  }
  return true;
}

errs::Result<bool> GitQueries::RefExists(const ctx::Context& ctx, const std::string& repo, const std::string& ref) const {
  // --verify wants the exact full ref, so "refs/heads/feature" is not found when only
  // "refs/heads/feature/x" exists.
  auto out = git_->Run(ctx, repo, kTimeLimit, {"show-ref", "--verify", "--quiet", ref});
  if (!out.ok()) {
    if (ExitCode(out.error()) == 1) return false;
    return out.error();
  }
  return true;
}

errs::Result<bool> GitQueries::BranchExists(const ctx::Context& ctx, const std::string& repo,
                                     const std::string& branch) const {
  return RefExists(ctx, repo, "refs/heads/" + branch);
}

errs::Result<bool> GitQueries::RemoteBranchExists(const ctx::Context& ctx, const std::string& repo,
                                           const std::string& remote, const std::string& branch) const {
  return RefExists(ctx, repo, "refs/remotes/" + remote + "/" + branch);
}

// Returns an empty string for a detached HEAD. symbolic-ref reads only what HEAD names, so a
// branch without commits is still answered with its name.
errs::Result<std::string> GitQueries::CurrentBranch(const ctx::Context& ctx, const std::string& dir) const {
  auto out = git_->RunC(ctx, dir, kTimeLimit, {"symbolic-ref", "--short", "HEAD"});
  if (!out.ok()) {
    if (ExitCode(out.error()) == 128 && Contains(StderrOf(out.error()), "not a symbolic ref")) return std::string();
    return out.error();
  }
  return std::string(strfmt::TrimSpace(*out));
}

errs::Result<bool> GitQueries::RemoteExists(const ctx::Context& ctx, const std::string& repo, const std::string& name) const {
  auto out = git_->Run(ctx, repo, kTimeLimit, {"remote"});
  if (!out.ok()) return out.error();
  for (std::string_view line : internal::Split(*out, '\n')) {
    // Compares the whole line, so "for" does not match a remote named "fork".
    if (strfmt::TrimSpace(line) == name) return true;
  }
  return false;
}

// Runs git once for the names and once more for each remote. The first failure ends the query, so
// a partial map is never returned.
errs::Result<std::map<std::string, std::string>> GitQueries::Remotes(const ctx::Context& ctx,
                                                              const std::string& repo) const {
  auto out = git_->Run(ctx, repo, kTimeLimit, {"remote"});
  if (!out.ok()) return out.error();
  std::map<std::string, std::string> urls;
  for (std::string_view name : internal::Fields(*out)) {
    auto url = git_->Run(ctx, repo, kTimeLimit, {"remote", "get-url", "--", std::string(name)});
    if (!url.ok()) return url.error();
    urls[std::string(name)] = std::string(strfmt::TrimSpace(*url));
  }
  return urls;
}

errs::Result<std::string> GitQueries::ShowBranchRefs(const ctx::Context& ctx, const std::string& repo,
                                              const std::string& branch) const {
  if (!PlainBranchName(branch)) return internal::Refused("git show-ref: invalid branch " + strfmt::Quote(branch));
  // show-ref matches the trailing parts of a ref, so "main" lists refs/heads/main together with
  // refs/remotes/origin/main. No match is status 1 and gives an empty string.
  auto out = git_->Run(ctx, repo, kTimeLimit, {"show-ref", "--end-of-options", branch});
  if (!out.ok()) {
    if (ExitCode(out.error()) == 1) return std::string();
    return out.error();
  }
  return std::string(strfmt::TrimSpace(*out));
}

errs::Result<bool> GitQueries::ValidBranch(const ctx::Context& ctx, const std::string& repo, const std::string& name) const {
  // Settles names that PlainBranchName rejects without starting git; the others still need git's
  // own rules, which refuse "foo.lock", for example.
  if (!PlainBranchName(name)) return false;
  auto out = git_->RunC(ctx, repo, kTimeLimit, {"check-ref-format", "--branch", name});
  if (!out.ok()) {
    // A status of zero or more means git ran and turned the name down. A negative one means there
    // was no verdict, as with a cancelled context, and must stay an error.
    if (ExitCode(out.error()) >= 0) return false;
    return out.error();
  }
  return true;
}

errs::Result<std::optional<std::string>> GitQueries::Upstream(const ctx::Context& ctx, const std::string& dir) const {
  auto out = git_->RunC(ctx, dir, kTimeLimit, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"});
  if (!out.ok()) {
    std::string err = StderrOf(out.error());
    // The two phrases cover a branch without an upstream and a detached HEAD. Other fatal failures
    // share status 128 and are returned as errors.
    if (ExitCode(out.error()) == 128 &&
        (Contains(err, "no upstream configured") || Contains(err, "does not point to a branch"))) {
      return std::optional<std::string>();
    }
    return out.error();
  }
  return NonEmpty(*out);
}

errs::Result<AheadBehindCounts> GitQueries::AheadBehind(const ctx::Context& ctx, const std::string& dir,
                                                 const std::string& a, const std::string& b) const {
  auto out =
      git_->Run(ctx, dir, kTimeLimit, {"rev-list", "--left-right", "--count", "--end-of-options", a + "..." + b, "--"});
  if (!out.ok()) return out.error();
  return ParseAheadBehind(*out);
}

errs::Result<std::optional<std::string>> GitQueries::RevParse(const ctx::Context& ctx, const std::string& dir,
                                                       const std::string& rev) const {
  if (rev.empty()) return std::optional<std::string>();
  // Without "^{commit}" an annotated tag gives the name of the tag object, where ResolveCommit
  // gives the commit.
  auto out = git_->Run(ctx, dir, kTimeLimit, {"rev-parse", "--verify", "--quiet", "--end-of-options", rev});
  if (!out.ok()) {
    if (ExitCode(out.error()) == 1) return std::optional<std::string>();
    return out.error();
  }
  return std::optional<std::string>(std::string(strfmt::TrimSpace(*out)));
}

errs::Result<std::optional<std::string>> GitQueries::ConfigGet(const ctx::Context& ctx, const std::string& repo,
                                                        const std::string& key) const {
  auto out = git_->Run(ctx, repo, kTimeLimit, {"config", "--get", "--end-of-options", key});
  if (!out.ok()) {
    if (ExitCode(out.error()) == 1) return std::optional<std::string>();
    return out.error();
  }
  // Only line feeds at the end are removed, not other white space, because spaces can be part of a
  // value.
  std::string value = std::move(*out);
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return std::optional<std::string>(std::move(value));
}

errs::Result<std::string> GitQueries::CommonDir(const ctx::Context& ctx, const std::string& dir) const {
  // In a linked worktree this is the git directory of the main repository, while GitDir gives the
  // worktree's own directory below it.
  auto out = git_->Run(ctx, dir, kTimeLimit, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!out.ok()) return out.error();
  return std::string(strfmt::TrimSpace(*out));
}

errs::Result<std::string> GitQueries::GitDir(const ctx::Context& ctx, const std::string& dir) const {
  auto out = git_->Run(ctx, dir, kTimeLimit, {"rev-parse", "--absolute-git-dir"});
  if (!out.ok()) return out.error();
  return std::string(strfmt::TrimSpace(*out));
}

errs::Result<BranchList> GitQueries::Branches(const ctx::Context& ctx, const std::string& repo) const {
  auto out = git_->Run(ctx, repo, kTimeLimit,
                 {"for-each-ref", "--format=%(refname)%00%(objectname)%00%(committerdate:unix)", "refs/heads",
                  "refs/remotes/origin"});
  if (!out.ok()) return out.error();
  auto worktrees = git_->Worktrees().Worktrees(ctx, repo);
  if (!worktrees.ok()) return worktrees.error();
  std::map<std::string, std::string> checked_out;
  for (const Worktree& w : *worktrees) {
    // The keys must be short names, since ParseBranchRefs looks a branch up after cutting
    // refs/heads/. Worktrees without a branch, such as detached ones, are left out.
    if (!w.branch.empty()) checked_out[w.branch] = w.path;
  }
  return ParseBranchRefs(*out, checked_out);
}

}  // namespace corvane::gitx
