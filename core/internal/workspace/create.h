// What a worktree creation is asked for and what it reports
// (Manager::CreateWorktree, manager.h).
//
//   workspace::CreateOptions opts{.Name = "Fix login", .FetchMode = workspace::FetchMode::kAuto};
//   workspace::CreateReport report;
//   auto row = manager.CreateWorktree(ctx, project_id, opts, &report);
#ifndef CORVANE_WORKSPACE_CREATE_H_
#define CORVANE_WORKSPACE_CREATE_H_

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_CREATE_H_
