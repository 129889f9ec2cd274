// Previews: what a workspace creation would do, asked before it is made:
// the new-workspace sheet asks on every change of its form. Each Problem
// names the form field it belongs to and a code the clients branch on.
//
// The Manager makes one over its State, its PullRequestBranches and its
// Projects and keeps it for its whole life; the daemon's workspace service
// calls it.
//
//   auto p = previews.Preview(ctx, project_id, {.Name = "Fix login"});
//   for (const workspace::Problem& problem : p->Problems) ...
//
// Thread safety: any thread at once; it writes nothing and takes no lock.
#ifndef CORVANE_WORKSPACE_PREVIEW_H_
#define CORVANE_WORKSPACE_PREVIEW_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/store.h"
#include "core/internal/workspace/effective.h"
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

struct State;
class Projects;
class PullRequestBranches;

class Previews {
 public:
  // Every argument outlives the object.
  Previews(State& s, PullRequestBranches& prs, const Projects& projects) : s_(s), prs_(prs), projects_(projects) {}
  Previews(const Previews&) = delete;
  Previews& operator=(const Previews&) = delete;

  // What creating a workspace with opts would do, and what stands in its
  // way. Within 5 s of the caller's context. Errors end it with an empty
  // result: store errors unchanged, git failures wrapped ("list remotes:
  // ...", "check branch: ...").
  errs::Result<workspace::Preview> Preview(const ctx::Context& ctx, const std::string& project_id,
                                           const PreviewOptions& opts);

  // A free random slug for a new workspace of the project: no workspace's
  // name, no rest of a local "<prefix>/<slug>" branch, nothing (a dangling
  // link included) at <worktree root>/<project name>/<slug>. Store errors
  // unchanged; "list branches: ...".
  errs::Result<std::string> SuggestSlug(const ctx::Context& ctx, const std::string& project_id);

 private:
  // The steps of Preview, writing into *out; an error ends the preview.
  errs::Error PreviewCheckout(const ctx::Context& ctx, const store::Project& project, workspace::Preview* out);
  errs::Error PreviewName(const ctx::Context& ctx, const store::Project& project,
                          const std::vector<store::Workspace>& rows, const std::string& name,
                          workspace::Preview* out);
  errs::Error PreviewExisting(const ctx::Context& ctx, const store::Project& project,
                              const std::vector<store::Workspace>& rows, const PreviewOptions& opts, bool origin,
                              workspace::Preview* out) const;
  errs::Error PreviewPullRequest(const ctx::Context& ctx, const store::Project& project,
                                 const std::vector<store::Workspace>& rows, const PreviewOptions& opts,
                                 workspace::Preview* out) const;
  errs::Error PreviewNew(const ctx::Context& ctx, const store::Project& project, const workspace::Effective& eff,
                         const PreviewOptions& opts, bool origin, bool base_ok, workspace::Preview* out) const;
  errs::Error PreviewBranchInUse(const ctx::Context& ctx, const store::Project& project,
                                 const std::vector<store::Workspace>& rows, const std::string& branch,
                                 workspace::Preview* out) const;
  errs::Result<std::string> SuggestBase(const ctx::Context& ctx, const store::Project& project, bool origin) const;
  errs::Error PreviewLocalBase(const ctx::Context& ctx, const store::Project& project, const std::string& base_branch,
                               workspace::Preview* out) const;
  // The agent kind of a first session, empty when none is configured.
  std::string DefaultAgent(const ctx::Context& ctx, const store::Project& project) const;

  State& s_;
  PullRequestBranches& prs_;
  const Projects& projects_;
};

}  // namespace corvane::workspace

#endif  // CORVANE_WORKSPACE_PREVIEW_H_
