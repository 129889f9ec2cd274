// What a workspace creation would do, asked before it is made
// (Manager::Preview): the new-workspace sheet asks on every change of its
// form. Each Problem names the form field it belongs to and a code the
// clients branch on.
//
//   auto p = manager.Preview(ctx, project_id, {.Name = "Fix login"});
//   for (const workspace::Problem& problem : p->Problems) ...
#ifndef CORVANE_WORKSPACE_PREVIEW_H_
#define CORVANE_WORKSPACE_PREVIEW_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/workspace/names.h"
#include "core/internal/workspace/pull_request.h"

namespace corvane::v1 {
class PreviewWorkspaceResponse;
}  // namespace corvane::v1

namespace corvane::workspace {

struct PreviewOptions {
  std::string Name{};       // empty: a suggested slug
  std::string Base{};       // empty: the project's base branch
  std::string Branch{};     // an existing branch; empty for a new one
  std::string NewBranch{};  // empty: <prefix>/<slug>
  bool Checkout = false;    // the project's own checkout instead of a worktree
  std::optional<workspace::PullRequest> PullRequest{};
};

// The codes of Problem.
inline constexpr char kNotGit[] = "NOT_GIT";
inline constexpr char kBadName[] = "BAD_NAME";
inline constexpr char kNameTaken[] = "NAME_TAKEN";
inline constexpr char kPathExists[] = "PATH_EXISTS";
inline constexpr char kBadBranch[] = "BAD_BRANCH";
inline constexpr char kBranchInUse[] = "BRANCH_IN_USE";
inline constexpr char kBranchExists[] = "BRANCH_EXISTS";
inline constexpr char kBaseNotFound[] = "BASE_NOT_FOUND";
inline constexpr char kCheckoutNotReady[] = "CHECKOUT_NOT_READY";

struct Problem {
  std::string Field{};  // "location", "name", "branch" or "base"
  std::string Code{};
  std::string Message{};
  std::string WorkspaceID{};
  std::string Suggestion{};

  friend bool operator==(const Problem&, const Problem&) = default;
};

struct Preview {
  std::string Slug{};
  std::string Branch{};
  BranchMode Mode = BranchMode::kNewBranch;
  std::string Path{};
  std::string Base{};
  std::string BaseCommit{};  // empty when the base does not resolve
  bool BaseOnOrigin = false;
  bool FetchDefault = false;  // always BaseOnOrigin
  std::string DefaultAgent{};
  std::vector<Problem> Problems{};  // in the order found
  // Set when the local base branch and origin's differ: its name.
  std::string LocalBase{};
  int64_t LocalBaseAhead = 0;
  int64_t LocalBaseBehind = 0;
};

// The wire form; pull_request_prompt is left empty.
v1::PreviewWorkspaceResponse PreviewToProto(const Preview& p);

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_PREVIEW_H_
