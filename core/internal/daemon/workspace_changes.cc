// WorkspaceService: creation with its first session, preview, updates,
// slug suggestion and setup runs.
#include <grpcpp/grpcpp.h>

#include "core/internal/daemon/layouts.h"
#include "core/internal/daemon/pr_poller.h"
#include "core/internal/daemon/session_service.h"
#include "core/internal/daemon/url_mask.h"
#include "core/internal/daemon/wire.h"
#include "core/internal/daemon/workspace_service.h"
#include "core/internal/rpc/status.h"
#include "core/internal/session/supervisor/supervisor.h"
#include "core/internal/workspace/create.h"
#include "core/internal/workspace/kinds.h"
#include "core/internal/workspace/preview.h"
#include "core/internal/workspace/script.h"
#include "core/internal/workspace/sessions.h"
#include "core/internal/workspace/update.h"
#include "corvane/v1/session.pb.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::daemon {

namespace {

constexpr char kCreateWorkspace[] = "/corvane.v1.WorkspaceService/CreateWorkspace";
constexpr char kPreviewWorkspace[] = "/corvane.v1.WorkspaceService/PreviewWorkspace";
constexpr char kUpdateWorkspace[] = "/corvane.v1.WorkspaceService/UpdateWorkspace";
constexpr char kSuggestSlug[] = "/corvane.v1.WorkspaceService/SuggestSlug";
constexpr char kRunSetup[] = "/corvane.v1.WorkspaceService/RunSetup";


// Maps the wire enum to the workspace one. Protobuf enums are open, so a number this build does
// not know can arrive; it falls to the default and is treated like an unset mode instead of being
// refused.
workspace::FetchMode FetchModeOf(v1::FetchMode mode) {
  switch (mode) {
    case v1::FETCH_MODE_NEVER:
      return workspace::FetchMode::kNever;
    case v1::FETCH_MODE_ALWAYS:
      return workspace::FetchMode::kAlways;
    case v1::FETCH_MODE_AUTO:
      return workspace::FetchMode::kAuto;
    default:
      return workspace::FetchMode::kUnspecified;
  }
}

}  // namespace

grpc::ServerUnaryReactor* WorkspaceService::CreateWorkspace(grpc::CallbackServerContext* g,
                                                            const v1::CreateWorkspaceRequest* req,
                                                            v1::CreateWorkspaceResponse* resp) {
  // The lambda holds the raw request and response pointers. gRPC keeps both alive until the
  // reactor finishes, so they must not be kept beyond the call.
  return Handle(s_, g, kCreateWorkspace, [this, req, resp](const Call& c) {
    return HandleCreateWorkspace(c, *req, resp);
  });
}

grpc::ServerUnaryReactor* WorkspaceService::PreviewWorkspace(grpc::CallbackServerContext* g,
                                                             const v1::PreviewWorkspaceRequest* req,
                                                             v1::PreviewWorkspaceResponse* resp) {
  return Handle(s_, g, kPreviewWorkspace,
                [this, req, resp](const Call& c) { return HandlePreviewWorkspace(c, *req, resp); });
}

grpc::ServerUnaryReactor* WorkspaceService::UpdateWorkspace(grpc::CallbackServerContext* g,
                                                            const v1::UpdateWorkspaceRequest* req,
                                                            v1::UpdateWorkspaceResponse* resp) {
  return Handle(s_, g, kUpdateWorkspace, [this, req, resp](const Call& c) {
    return HandleUpdateWorkspace(c, *req, resp);
  });
}

grpc::ServerUnaryReactor* WorkspaceService::SuggestSlug(grpc::CallbackServerContext* g,
                                                        const v1::SuggestSlugRequest* req,
                                                        v1::SuggestSlugResponse* resp) {
  // The only method here whose work sits in the lambda itself, which therefore spells out its
  // return type: one path returns an error and the other an empty one.
  return Handle(s_, g, kSuggestSlug, [this, req, resp](const Call& c) -> errs::Error {
    auto slug = s_.previews->SuggestSlug(c.ctx, req->project_id());
    if (!slug.ok()) return slug.error();
    resp->set_slug(*slug);
    return {};
  });
}

grpc::ServerUnaryReactor* WorkspaceService::RunSetup(grpc::CallbackServerContext* g, const v1::RunSetupRequest* req,
                                                     v1::RunSetupResponse* resp) {
  return Handle(s_, g, kRunSetup, [this, req, resp](const Call& c) { return HandleRunSetup(c, *req, resp); });
}

// Wraps CreateWorktree so that each of its early returns passes through one place that logs pull
// request failures. The error goes back to the client unchanged, and a creation without a pull
// request is not logged here.
errs::Error WorkspaceService::HandleCreateWorkspace(const Call& c, const v1::CreateWorkspaceRequest& req,
                                              v1::CreateWorkspaceResponse* resp) {
  errs::Error err = CreateWorktree(c, req, resp);
  if (req.pull_request() != 0) LogPullRequestFailure("create workspace", req.project_id(), req.pull_request(), err);
  return err;
}

// Runs in a fixed order: check the first prompt, resolve the pull request, create the worktree,
// start the first session, fill the response. Everything that can refuse the request on its input
// comes before the worktree is made. From then on nothing fails the call; a session that did not
// start is reported in session_error.
errs::Error WorkspaceService::CreateWorktree(const Call& c, const v1::CreateWorkspaceRequest& req,
                                             v1::CreateWorkspaceResponse* resp) {
  workspace::CreateOptions opts{.Slug = req.slug(),
                                .Name = req.name(),
                                .Base = req.base(),
                                .Branch = req.branch(),
                                .NewBranch = req.new_branch(),
                                .Fetch = req.fetch(),
                                .FetchMode = FetchModeOf(req.fetch_mode())};
  // Attachments are checked before anything is created, so a bad one is refused without leaving a
  // worktree behind. Without attachments or without a supervisor the check is skipped, and a
  // problem with the session shows up later, in session_error.
  if (req.has_start_session() && req.start_session().attachments_size() > 0 && s_.supervisor != nullptr) {
    const v1::StartSession& start = req.start_session();
    std::vector<session::supervisor::PromptAttachment> attachments;
    for (const v1::PromptAttachment& a : start.attachments()) {
      // An attachment names a staged file or a path. The field that is absent becomes an empty
      // string, which is how the supervisor's struct is told it was not given.
      attachments.push_back({.StagedID = a.has_staged_id() ? a.staged_id() : "", .Path = a.has_path() ? a.path() : ""});
    }
    if (errs::Error err = s_.supervisor->CheckFirstPrompt(RoleName(start.role()), start.prompt(), attachments)) {
      return err;
    }
  }
  // Number 0 is the protobuf default and stands for no pull request.
  if (req.pull_request() != 0) {
    // Tested before the lookup, so a contradictory request is turned down without asking for the
    // pull request at all.
    if (!req.branch().empty() || !req.base().empty() || !req.new_branch().empty()) {
      return rpc::Error(grpc::StatusCode::INVALID_ARGUMENT,
                        "A pull request brings its own branch, so it takes no branch, base or new branch");
    }
    // Creation passes cached=false where the preview passes true, because the branch is about to
    // be built from what the lookup returns.
    auto target = LookUpPullRequest(c.ctx, req.project_id(), req.pull_request(), /*cached=*/false);
    if (!target.ok()) return target.error();
    opts.PullRequest = ToWorkspacePullRequest(*target);
  }
  // Filled by CreateWorktree through the pointer; its output, base and fetch error are copied to
  // the response below.
  workspace::CreateReport report;
  auto row = s_.creation->CreateWorktree(c.ctx, req.project_id(), opts, &report);
  if (!row.ok()) return row.error();
  // Kick needs the ID of the new row, so it can only follow the creation. The poller may be
  // absent, and creation works without it.
  if (req.pull_request() != 0 && s_.prs != nullptr) s_.prs->Kick(row->ID);
  // The worktree exists by now, so a failed start comes back as text beside the workspace.
  // Returned as an error it would hide the new workspace from the client.
  auto [session_id, session_error] = StartFirst(c.ctx, req.has_start_session() ? &req.start_session() : nullptr, *row);
  *resp->mutable_workspace() = s_.workspaces->Proto(*row);
  // Command output can quote a remote URL with a user name or token in it, so the userinfo part is
  // masked before the text leaves the daemon. The fetch error below gets the same treatment.
  resp->set_setup_output(MaskURLUserinfo(report.Output));
  resp->set_base(report.Base);
  resp->set_base_commit(report.BaseCommit);
  resp->set_fetch_error(MaskURLUserinfo(report.FetchError));
  resp->set_session_id(session_id);
  resp->set_session_error(session_error);
  return {};
}

errs::Error WorkspaceService::HandlePreviewWorkspace(const Call& c, const v1::PreviewWorkspaceRequest& req,
                                               v1::PreviewWorkspaceResponse* resp) {
  workspace::PreviewOptions opts{.Name = req.name(),
                                 .Base = req.base(),
                                 .Branch = req.branch(),
                                 .NewBranch = req.new_branch(),
                                 .Checkout = req.checkout()};
  // Declared outside the block because the review prompt is built from it after the preview has
  // succeeded.
  std::optional<ReviewTarget> target;
  if (req.pull_request() != 0) {
    auto found = LookUpPullRequest(c.ctx, req.project_id(), req.pull_request(), /*cached=*/true);
    if (!found.ok()) return found.error();
    target = std::move(*found);
    // Reads target and not found, whose value was moved out on the line before.
    opts.PullRequest = ToWorkspacePullRequest(*target);
  }
  auto preview = s_.previews->Preview(c.ctx, req.project_id(), opts);
  if (!preview.ok()) return preview.error();
  *resp = workspace::PreviewToProto(*preview);
  // Must stay after the assignment above, which replaces the whole response and would wipe a
  // prompt set earlier.
  if (target) resp->set_pull_request_prompt(ReviewPrompt(target->Repo, target->CR, target->Local));
  return {};
}

errs::Error WorkspaceService::HandleUpdateWorkspace(const Call& c, const v1::UpdateWorkspaceRequest& req,
                                              v1::UpdateWorkspaceResponse* resp) {
  // Only fields present in the request are copied. A request with pinned=false unpins the
  // workspace, while one without pinned leaves its member of change untouched; testing the value
  // instead of its presence could not tell the two apart.
  workspace::Update change;
  if (req.has_pinned()) change.Pinned = req.pinned();
  if (req.has_archived()) change.Archived = req.archived();
  if (req.has_title()) change.Title = req.title();
  auto row = s_.updates->Update(c.ctx, req.id(), change);
  if (!row.ok()) return row.error();
  *resp->mutable_workspace() = s_.workspaces->Proto(*row);
  return {};
}

// Runs the setup script again for an existing workspace and then, if asked, starts a first session
// just as creation does. An error from the script runner ends the call before any session is
// tried.
errs::Error WorkspaceService::HandleRunSetup(const Call& c,
                                             const v1::RunSetupRequest& req, v1::RunSetupResponse* resp) {
  store::Workspace row;
  std::string output;
  if (errs::Error err = s_.scripts->RunSetup(c.ctx, req.id(), &row, &output)) return err;
  // StartFirst looks at the status in the row RunSetup filled in, so a workspace that is still not
  // ready gets no session.
  auto [session_id, session_error] = StartFirst(c.ctx, req.has_start_session() ? &req.start_session() : nullptr, row);
  *resp->mutable_workspace() = s_.workspaces->Proto(row);
  resp->set_setup_output(MaskURLUserinfo(output));
  resp->set_session_id(session_id);
  resp->set_session_error(session_error);
  return {};
}

// Returns the session id and an error text, of which at most one is set. Both are empty when no
// session was asked for or the workspace is not ready, so callers can copy the pair to the
// response without a check. It never fails the calling method.
std::pair<std::string, std::string> WorkspaceService::StartFirst(const ctx::Context& ctx,
                                                                 const v1::StartSession* start,
                                                                 const store::Workspace& row) {
  if (start == nullptr || row.Status != workspace::kStatusReady) return {};
  v1::CreateSessionRequest req;
  req.set_workspace_id(row.ID);
  req.set_role(start->role());
  req.set_agent_kind(start->agent_kind());
  req.set_prompt(start->prompt());
  *req.mutable_attachments() = start->attachments();
  // The start no longer follows the client's cancellation, so a client that hangs up once the
  // workspace exists does not stop its first session halfway.
  const ctx::Context detached = ctx::WithoutCancel(ctx);
  errs::Error err;
  v1::CreateSessionResponse created;
  if (s_.supervisor == nullptr) {
    err = errs::New("no session supervisor");
  } else {
    // Both hooks capture the layouts pointer by value, so they do not depend on this object or on
    // the local variable. Without layouts they stay empty.
    SessionPlacement placement;
    if (Layouts* layouts = s_.layouts; layouts != nullptr) {
      placement.check = [layouts](const ctx::Context& c, const std::string& id, const v1::LayoutPlacement* p) {
        return layouts->CheckPlacement(c, id, p);
      };
      placement.place = [layouts](const ctx::Context& c, const std::string& id, const std::string& session,
                                  const v1::LayoutPlacement* p) { layouts->Place(c, id, session, p); };
    }
    // Goes through the same handler as a CreateSession request, so a first session gets the same
    // checks as a later one.
    err = SessionService(s_, std::move(placement)).HandleCreateSession(detached, req, &created);
  }
  if (!err) return {created.session().id(), ""};
  // The error is turned into a status as for a call of its own, and only the message is kept. It
  // is masked because it ends up in the response.
  grpc::Status status = ToStatus(detached, s_.log, "start_session", err);
  return {"", MaskURLUserinfo(status.error_message())};
}

}  // namespace corvane::daemon
