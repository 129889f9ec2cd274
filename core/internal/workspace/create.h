// Creation: making a new worktree workspace; CreateOptions is what it is
// asked for and CreateReport what it tells.
//
// The Manager makes one Creation over its State and the steps it shares
// (pull-request branches, reservations, scripts) and keeps it for its
// whole life; the daemon's workspace service calls it.
//
//   workspace::CreateOptions opts{.Name = "Fix login", .FetchMode = workspace::FetchMode::kAuto};
//   workspace::CreateReport report;
//   auto row = creation.CreateWorktree(ctx, project_id, opts, &report);
//
// Thread safety: any thread at once. The state's lock (State::mu) is held
// only while the reservation and the status changes are made, never across
// a fetch, git's worktree add or the setup script.
#ifndef CORVANE_WORKSPACE_CREATE_H_
#define CORVANE_WORKSPACE_CREATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/store.h"
#include "core/internal/workspace/effective.h"
#include "core/internal/workspace/names.h"
#include "core/internal/workspace/pull_request.h"

namespace corvane::workspace {

// Whether a creation fetches from origin first; the values of the wire enum
// FetchMode.
enum class FetchMode : int {
  kUnspecified = 0,  // the Fetch flag, else the user's fetch_on_create
  kNever = 1,
  kAlways = 2,
  kAuto = 3,  // only what was fetched before or is known only on origin
};

struct CreateOptions {
  std::string Slug{};       // name and folder; empty: made from Name, else drawn
  std::string Name{};       // free text the slug is made from when Slug is empty
  std::string Base{};       // what a new branch starts from: branch, origin/<b>, tag or commit
  std::string Branch{};     // an existing branch to work on, local or on origin
  std::string NewBranch{};  // the new branch's name; empty: <prefix>/<slug>
  bool Fetch = false;     // used when FetchMode is kUnspecified
  workspace::FetchMode FetchMode = workspace::FetchMode::kUnspecified;
  std::optional<workspace::PullRequest> PullRequest{};
};

struct CreateReport {
  // Fetch failures, copy notes and the setup script's output or why it was
  // skipped: at most kOutputMax bytes (the end), valid UTF-8.
  std::string Output{};
  std::string Base{};        // the base as resolved
  std::string BaseCommit{};  // its full object name
  // "fetch <remote> <branch>: <err>" of each failed fetch, joined by "; ".
  std::string FetchError{};
};

// What a creation reserves before git makes the worktree.
struct Reservation {
  std::string Slug{};
  std::string Branch{};  // the branch the worktree will have checked out
  BranchMode Mode = BranchMode::kNewBranch;
  bool Created = false;  // this creation makes the branch; a rollback deletes it
  int64_t PRNumber = 0;
  std::string BaseRef{};
  std::string BaseCommit{};
};

struct State;
class PullRequestBranches;
class Reservations;
class Scripts;

class Creation {
 public:
  // Every argument outlives the object.
  Creation(State& s, PullRequestBranches& prs, Reservations& reservations, Scripts& scripts)
      : s_(s), prs_(prs), reservations_(reservations), scripts_(scripts) {}
  Creation(const Creation&) = delete;
  Creation& operator=(const Creation&) = delete;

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
  // branch of PullRequestCheckout), reserves under its number, with the
  // slug "pr-<n>-<tail>" unless one is given; a fork's worktree skips
  // setup. Its errors are those of PullRequestBranches' git steps.
  errs::Result<store::Workspace> CreateWorktree(const ctx::Context& ctx, const std::string& project_id,
                                                const CreateOptions& opts, CreateReport* report);

 private:
  struct FetchPlan {
    std::string branch{};  // what to fetch first; may be empty
    bool applies = false;
  };
  errs::Result<FetchPlan> FetchTarget(const ctx::Context& ctx, const std::string& default_branch, bool origin,
                                      const store::Project& project, const CreateOptions& opts) const;
  // Runs the mode's git worktree add; on failure rolls the reservation
  // back and returns "create worktree: <err>".
  errs::Error AddWorktree(const ctx::Context& ctx, BranchMode mode, const store::Project& project,
                          const store::Workspace& row);
  // Copies files and runs the setup script, writing what happened to
  // output; sets the final status.
  errs::Result<store::Workspace> SetUpWorktree(const ctx::Context& ctx, std::string& output,
                                               const store::Project& project, const workspace::Effective& eff,
                                               const store::Workspace& row);
  // CreateWorktree's path for a pull request, after its common checks
  // (create_from_pull_request.cc).
  errs::Result<store::Workspace> CreateFromPullRequest(const ctx::Context& ctx, const std::string& slug,
                                                       const store::Project& project,
                                                       const workspace::Effective& eff, const PullRequest& pr,
                                                       CreateReport* report);

  // Fills report, when not null, from what the creation wrote and reserved.
  static void FillReport(std::string_view output, const Reservation& r, std::string fetch_error,
                         CreateReport* report);

  State& s_;
  PullRequestBranches& prs_;
  Reservations& reservations_;
  Scripts& scripts_;
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_CREATE_H_
