// Git: the one way the daemon reads or changes a repository. Every method
// runs the git program as a child, `git -C <folder> ...`, and turns its
// output, exit status and error text into a typed answer.
//
//   gitx::Git git{captured_env};
//   auto branch = git.Queries().CurrentBranch(ctx, worktree);
//   if (!branch.ok()) return errs::Wrap(branch.error(), "read branch");
//
// The commands come in four families, each a view over the Git:
// git.Queries(), git.Tree(), git.Changes() and git.Worktrees().
//
// A Git is a plain value: it holds only the base environment for git and
// may be copied and used from any number of threads at once. Each call is
// one child process (or a short fixed series) that has been reaped before
// the call returns; it blocks the calling thread meanwhile.
//
// Every child gets: standard input on the null device; the base environment
// less the variables that point git at another repository (env.h), plus
// "GIT_TERMINAL_PROMPT=0", plus "LC_ALL=C" where the error text is matched;
// a time limit (kTimeLimit, kWorktreeAddLimit) inside the caller's context,
// at which it gets SIGKILL, and at most one more second for its output to
// close. The program is looked up on this process's own PATH.
//
// A failed git process is an error carrying a Failure (find it with
// FailureOf, ExitCode, StderrOf), whose text is
// "git <label>: <stderr>: <cause>", for example
// "git branch: error: branch 'x' not found.: exit status 1" or, at the time
// limit, "git fetch: context deadline exceeded: signal: killed" (which also
// wraps ctx::ErrDeadlineExceeded). Values from outside that go into a ref
// name, refspec or object name are checked first; a refusal wraps
// ErrRefused and starts no process. Output git should never print wraps
// ErrOutput. A git that cannot run at all gives a text that says what to
// do, wrapping ErrNoGit.
#ifndef CORVANE_GITX_GIT_H_
#define CORVANE_GITX_GIT_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/gitx/branch.h"
#include "core/internal/gitx/diffstat.h"
#include "core/internal/gitx/operation.h"
#include "core/internal/gitx/ref_tips.h"
#include "core/internal/gitx/status.h"
#include "core/internal/gitx/worktree.h"

namespace corvane::gitx {

// The limit of every git command but the three that create a worktree.
inline constexpr clock::Duration kTimeLimit = std::chrono::seconds(30);
inline constexpr clock::Duration kWorktreeAddLimit = std::chrono::seconds(120);

// Wrapped by every refusal of a value before git runs ("git fetch: invalid
// remote ...").
inline const errs::Error ErrRefused = errs::New("gitx: value refused");
// Wrapped by the errors for output that git should never print
// ("git rev-list: unexpected output ...").
inline const errs::Error ErrOutput = errs::New("gitx: unexpected output");
// Wrapped when git itself cannot run: not installed, or not on this
// process's PATH ("git status: cannot run git: ...; install git ...").
inline const errs::Error ErrNoGit = errs::New("gitx: git cannot run");

// The record of one failed git process, attached to its error.
struct Failure {
  std::string label;   // which command: "status", "worktree add"
  std::string stderr_text;  // git's standard error, trimmed; or the context's end
  int exit_code = -1;  // the exit status; -1 when git did not exit by itself
};

// The Failure in err's chain, or null.
const Failure* FailureOf(const errs::Error& err);
// The Failure's exit status: 0 to 255 when git exited by itself, -1 when it
// could not start, was killed, or err holds no Failure.
int ExitCode(const errs::Error& err);
// The Failure's stderr text; empty when err holds none.
std::string StderrOf(const errs::Error& err);

// The command a list of arguments runs, for messages: leading options are
// skipped (while more than one argument remains); "worktree" takes the next
// argument along ("worktree add").
std::string Label(const std::vector<std::string>& args);

// A conservative pre-check of a branch or remote name: not empty, not
// "HEAD", no leading '-', no ".." or "@{", no space, control character,
// DEL, or any of : + * ^ ~ ? [ and backslash. Not git's full rule set
// (ValidBranch asks git).
bool PlainBranchName(std::string_view name);
// 40 or 64 lower-case hexadecimal digits: a full SHA-1 or SHA-256 name.
bool FullObjectName(std::string_view s);

// The two counts of AheadBehind.
struct AheadBehindCounts {
  int64_t ahead = 0;   // commits only in a
  int64_t behind = 0;  // commits only in b
};
// The output of `rev-list --left-right --count`: exactly two decimal fields.
// Errors (wrapping ErrOutput): "git rev-list: unexpected output %q",
// "git rev-list: parse %q: <cause>".
errs::Result<AheadBehindCounts> ParseAheadBehind(std::string_view out);

struct Git;

// The read-only questions. None changes the repository. "Not found" is no
// error.
class GitQueries {
 public:
  explicit GitQueries(const Git* git) : git_(git) {}

  // The top level of dir's work tree; nullopt outside any repository.
  errs::Result<std::optional<std::string>> Toplevel(const ctx::Context& ctx, const std::string& dir) const;
  // origin's HEAD without "origin/", else the current branch, else "main"
  // (detached HEAD or an empty answer).
  errs::Result<std::string> DefaultBranch(const ctx::Context& ctx, const std::string& repo) const;
  // The branch remote's HEAD points at ("origin/main"); nullopt when unset.
  errs::Result<std::optional<std::string>> RemoteHead(const ctx::Context& ctx, const std::string& repo,
                                                      const std::string& remote) const;
  // Any staged, unstaged or untracked (not ignored) change, submodules too.
  errs::Result<bool> Dirty(const ctx::Context& ctx, const std::string& dir) const;
  // The full name of the commit rev names; nullopt when there is none (or
  // rev is empty, without running git).
  errs::Result<std::optional<std::string>> ResolveCommit(const ctx::Context& ctx, const std::string& repo,
                                                         const std::string& rev) const;
  errs::Result<bool> CommitExists(const ctx::Context& ctx, const std::string& repo, const std::string& rev) const;
  // Whether the object exists and is a commit. commit must be a full name:
  // "git rev-parse: invalid commit %q".
  errs::Result<bool> HasCommit(const ctx::Context& ctx, const std::string& repo, const std::string& commit) const;
  // nullopt for unrelated histories and for an unknown revision.
  errs::Result<std::optional<std::string>> MergeBase(const ctx::Context& ctx, const std::string& dir,
                                                     const std::string& a, const std::string& b) const;
  // Whether a is b or an ancestor of it.
  errs::Result<bool> IsAncestor(const ctx::Context& ctx, const std::string& dir, const std::string& a,
                                const std::string& b) const;
  errs::Result<bool> BranchExists(const ctx::Context& ctx, const std::string& repo, const std::string& branch) const;
  errs::Result<bool> RemoteBranchExists(const ctx::Context& ctx, const std::string& repo, const std::string& remote,
                                        const std::string& branch) const;
  // The checked-out branch; empty for a detached HEAD.
  errs::Result<std::string> CurrentBranch(const ctx::Context& ctx, const std::string& dir) const;
  errs::Result<bool> RemoteExists(const ctx::Context& ctx, const std::string& repo, const std::string& name) const;
  // Remote name to URL.
  errs::Result<std::map<std::string, std::string>> Remotes(const ctx::Context& ctx, const std::string& repo) const;
  // "<object> <ref>" lines of every ref ending in "/<branch>"; empty when
  // none. "git show-ref: invalid branch %q".
  errs::Result<std::string> ShowBranchRefs(const ctx::Context& ctx, const std::string& repo,
                                           const std::string& branch) const;
  // PlainBranchName and git's check-ref-format --branch both accept name.
  // An error only when git could not run to an exit status.
  errs::Result<bool> ValidBranch(const ctx::Context& ctx, const std::string& repo, const std::string& name) const;
  // The upstream of dir's branch ("origin/main"); nullopt when none.
  errs::Result<std::optional<std::string>> Upstream(const ctx::Context& ctx, const std::string& dir) const;
  // Commits only in a and only in b.
  errs::Result<AheadBehindCounts> AheadBehind(const ctx::Context& ctx, const std::string& dir, const std::string& a,
                                              const std::string& b) const;
  // The object rev names, not peeled; nullopt when none or rev is empty.
  errs::Result<std::optional<std::string>> RevParse(const ctx::Context& ctx, const std::string& dir,
                                                    const std::string& rev) const;
  // The value without its trailing line feeds; nullopt when unset.
  errs::Result<std::optional<std::string>> ConfigGet(const ctx::Context& ctx, const std::string& repo,
                                                     const std::string& key) const;
  // The absolute git directory shared by all worktrees.
  errs::Result<std::string> CommonDir(const ctx::Context& ctx, const std::string& dir) const;
  // The absolute git directory of dir's own work tree.
  errs::Result<std::string> GitDir(const ctx::Context& ctx, const std::string& dir) const;
  // The local branches and those of origin, newest first (branch.h).
  errs::Result<BranchList> Branches(const ctx::Context& ctx, const std::string& repo) const;

 private:
  errs::Result<bool> RefExists(const ctx::Context& ctx, const std::string& repo, const std::string& ref) const;

  const Git* git_;
};

// The state of a work tree: its diffs, status, ref tips and the operation in
// progress. None changes the repository.
class GitTree {
 public:
  explicit GitTree(const Git* git) : git_(git) {}

  // Changed files and lines of the work tree against rev, untracked files
  // included (diffstat.h). "git diff: unexpected numstat line",
  // "open work tree: <cause>".
  errs::Result<DiffSummary> DiffStat(const ctx::Context& ctx, const std::string& dir, const std::string& rev) const;
  // The tracked part of DiffStat: `diff --numstat` of the work tree
  // against rev. "git diff: unexpected numstat line".
  errs::Result<DiffSummary> DiffNumstat(const ctx::Context& ctx, const std::string& dir, const std::string& rev) const;
  // DiffNumstat against the one merge base of base and HEAD, taken to
  // head when given (a tree diff), else to the work tree: `diff
  // --merge-base`. Fails when there is no merge base or more than one.
  errs::Result<DiffSummary> DiffNumstatFromMergeBase(const ctx::Context& ctx, const std::string& dir,
                                                     const std::string& base, const std::string& head) const;
  // `status --porcelain=v2 --branch -z` with every untracked file listed,
  // renames not looked for, and the index left unwritten (status.h).
  errs::Result<WorkTreeStatus> Status(const ctx::Context& ctx, const std::string& dir) const;
  // The tips of those of refs (full names) that exist (ref_tips.h). A name
  // not under "refs/" or holding a wildcard:
  // "git for-each-ref: invalid ref %q".
  errs::Result<gitx::RefTips> RefTips(const ctx::Context& ctx, const std::string& dir,
                                      const std::vector<std::string>& refs) const;
  // The operation in progress in dir, whose own git directory is git_dir
  // (GitDir); runs git only when there is one, to look for conflicts.
  errs::Result<gitx::Operation> Operation(const ctx::Context& ctx, const std::string& dir,
                                          const std::string& git_dir) const;

 private:
  errs::Result<std::pair<int64_t, int64_t>> UntrackedStat(const ctx::Context& ctx, const std::string& dir) const;

  const Git* git_;
};

// The commands that change a repository. Each refuses a bad value before git
// runs.
class GitChanges {
 public:
  explicit GitChanges(const Git* git) : git_(git) {}

  // Force-updates refs/remotes/<remote>/<branch> from that one branch.
  // "git fetch: invalid remote %q or branch %q".
  errs::Error Fetch(const ctx::Context& ctx, const std::string& repo, const std::string& remote,
                    const std::string& branch) const;
  errs::Error FetchBranchNoTags(const ctx::Context& ctx, const std::string& repo, const std::string& remote,
                                const std::string& branch) const;
  // Fetches the objects of refs/pull/<number>/head; writes no ref and no
  // FETCH_HEAD. "git fetch: invalid remote %q or pull request %d".
  errs::Error FetchPullHead(const ctx::Context& ctx, const std::string& repo, const std::string& remote,
                            int64_t number) const;
  // Sets the branch to new_commit only while it points at old_commit; an
  // empty old_commit creates it and never overwrites. Refuses a branch
  // checked out in any worktree: "git update-ref: branch %q is checked out
  // at <path>"; bad values: "git update-ref: invalid branch %q or commit".
  errs::Error UpdateBranch(const ctx::Context& ctx, const std::string& repo, const std::string& branch,
                           const std::string& new_commit, const std::string& old_commit) const;
  // Deletes the branch only while it points at expected_commit; same
  // refusals as UpdateBranch.
  errs::Error DeleteBranchRef(const ctx::Context& ctx, const std::string& repo, const std::string& branch,
                              const std::string& expected_commit) const;
  // `branch -d` (or -D with force). False without error when git refuses a
  // branch that is not fully merged (without force).
  errs::Result<bool> DeleteBranch(const ctx::Context& ctx, const std::string& repo, const std::string& branch,
                                  bool force) const;
  // Fast-forwards the work tree's branch. "git merge: invalid commit %q".
  errs::Error MergeFFOnly(const ctx::Context& ctx, const std::string& worktree, const std::string& commit) const;
  // Switches to an existing local branch, never making one from a remote
  // branch. "git switch: invalid branch %q".
  errs::Error Switch(const ctx::Context& ctx, const std::string& worktree, const std::string& branch) const;
  // branch.<branch>.<key> for key "merge", "remote" or "pushRemote":
  // "git config: unsupported branch key %q", "git config: invalid branch %q".
  errs::Result<std::optional<std::string>> BranchConfig(const ctx::Context& ctx, const std::string& repo,
                                                        const std::string& branch, const std::string& key) const;
  // Writes it to the repository's own configuration.
  errs::Error SetBranchConfig(const ctx::Context& ctx, const std::string& repo, const std::string& branch,
                              const std::string& key, const std::string& value) const;

 private:
  errs::Error RefuseCheckedOut(const ctx::Context& ctx, const std::string& repo, const std::string& branch) const;

  const Git* git_;
};

// The worktree commands. Values are passed as given: callers check them.
class GitWorktrees {
 public:
  explicit GitWorktrees(const Git* git) : git_(git) {}

  // A new branch at base, without upstream, in a new worktree at path.
  errs::Error WorktreeAdd(const ctx::Context& ctx, const std::string& repo, const std::string& path,
                          const std::string& branch, const std::string& base) const;
  // An existing branch in a new worktree at path.
  errs::Error WorktreeCheckout(const ctx::Context& ctx, const std::string& repo, const std::string& path,
                               const std::string& branch) const;
  // A new branch tracking upstream ("origin/x") in a new worktree at path.
  errs::Error WorktreeTrack(const ctx::Context& ctx, const std::string& repo, const std::string& path,
                            const std::string& branch, const std::string& upstream) const;
  // Without force git refuses a worktree with changes.
  errs::Error WorktreeRemove(const ctx::Context& ctx, const std::string& repo, const std::string& path,
                             bool force) const;
  errs::Error WorktreePrune(const ctx::Context& ctx, const std::string& repo) const;
  // git's list: the main work tree first (worktree.h).
  errs::Result<std::vector<Worktree>> Worktrees(const ctx::Context& ctx, const std::string& repo) const;

 private:
  const Git* git_;
};

struct Git {
  // The base environment, NAME=value entries; this process's environment at
  // each call when absent.
  std::optional<std::vector<std::string>> env;

  // git -C dir args..., with Environ(extra) and the given limit. The whole
  // standard output on success, unchanged.
  errs::Result<std::string> RunEnv(const ctx::Context& ctx, const std::string& dir, clock::Duration timeout,
                                   const std::vector<std::string>& extra,
                                   const std::vector<std::string>& args) const;
  errs::Result<std::string> Run(const ctx::Context& ctx, const std::string& dir, clock::Duration timeout,
                                const std::vector<std::string>& args) const;
  // With "LC_ALL=C", for commands whose error text is matched.
  errs::Result<std::string> RunC(const ctx::Context& ctx, const std::string& dir, clock::Duration timeout,
                                 const std::vector<std::string>& args) const;
  // The child's environment: the base less the repository variables, then
  // "GIT_TERMINAL_PROMPT=0", then extra; of entries with one name only the
  // last is kept.
  std::vector<std::string> Environ(const std::vector<std::string>& extra) const;

  // The commands, by family; each value refers to this Git and must not
  // outlive it.
  GitQueries Queries() const { return GitQueries(this); }
  GitTree Tree() const { return GitTree(this); }
  GitChanges Changes() const { return GitChanges(this); }
  GitWorktrees Worktrees() const { return GitWorktrees(this); }
};

}  // namespace corvane::gitx

#endif  // CORVANE_GITX_GIT_H_
