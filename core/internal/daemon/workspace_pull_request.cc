// WorkspaceService: the project's checkout switched to a pull request, and
// the forge lookup that creation and preview share.
#include "core/internal/daemon/pr_poller.h"
#include "core/internal/daemon/url_mask.h"
#include "core/internal/daemon/workspace_service.h"
#include "core/internal/rpc/status.h"
#include "core/internal/workspace/checkout_pull_request.h"
#include "core/internal/workspace/errors.h"
#include "core/internal/workspace/kinds.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::daemon {
namespace {

constexpr char kCheckOutPullRequest[] = "/corvane.v1.WorkspaceService/CheckOutPullRequest";

}  // namespace

grpc::ServerUnaryReactor* WorkspaceService::CheckOutPullRequest(grpc::CallbackServerContext* g,
                                                                const v1::CheckOutPullRequestRequest* req,
                                                                v1::CheckOutPullRequestResponse* resp) {
  return Handle(s_, g, kCheckOutPullRequest,
                [this, req, resp](const Call& c) { return HandleCheckOutPullRequest(c, *req, resp); });
}

// Shared by creation, preview and checkout. The pull request service is optional, and its absence
// becomes UNAVAILABLE here, so callers may use s_.pull_requests once a lookup has succeeded.
errs::Result<ReviewTarget> WorkspaceService::LookUpPullRequest(const ctx::Context& ctx,
                                                               const std::string& project_id, uint64_t number,
                                                               bool cached) {
  if (s_.pull_requests == nullptr) {
    return rpc::Error(grpc::StatusCode::UNAVAILABLE, "Pull requests are not available");
  }
  return s_.pull_requests->LookUp(ctx, project_id, number, cached);
}

void WorkspaceService::LogPullRequestFailure(const std::string& operation, const std::string& project_id,
                                             uint64_t number, const errs::Error& err) {
  // Callers pass their result without testing it first; success logs nothing.
  if (!err) return;
  // The message is masked because an error from git or the forge can contain a URL with
  // credentials.
  s_.log.Warn(operation + " from pull request failed",
              {{"project", project_id}, {"number", static_cast<int64_t>(number)}, {"err", MaskURLUserinfo(err.message())}});
}

// Switches the project's own checkout to the pull request: look it up, find the checkout's row,
// make sure nothing blocks it, then switch. Nothing is changed on disk before the last of these
// steps.
errs::Error WorkspaceService::HandleCheckOutPullRequest(const Call& c, const v1::CheckOutPullRequestRequest& req,
                                                  v1::CheckOutPullRequestResponse* resp) {
  // The steps sit in a lambda so that each early return still reaches the log call at the end.
  auto run = [&]() -> errs::Error {
    auto target = LookUpPullRequest(c.ctx, req.project_id(), req.number(), /*cached=*/false);
    if (!target.ok()) return target.error();
    auto rows = s_.store->Workspaces().Workspaces(c.ctx, req.project_id());
    if (!rows.ok()) return rows.error();
    // Points into rows, which must therefore outlive it. The first checkout row found is the one
    // used.
    const store::Workspace* checkout = nullptr;
    for (const store::Workspace& w : *rows) {
      if (w.Kind == workspace::kKindCheckout) {
        checkout = &w;
        break;
      }
    }
    if (checkout == nullptr) return rpc::Error(grpc::StatusCode::NOT_FOUND, "This project has no checkout workspace");
    // An empty reason means the checkout is free to switch.
    std::string reason = s_.pull_requests->CheckoutBlocked(c.ctx, checkout->Path, checkout->ID);
    if (!reason.empty()) {
      // A cancelled call reports its cancellation, since a reason found while the context was
      // ending may say nothing about the checkout.
      if (c.ctx.Done()) return c.ctx.Err();
      return rpc::Error(grpc::StatusCode::FAILED_PRECONDITION, reason);
    }
    auto done = s_.checkout->CheckOutPullRequest(c.ctx, req.project_id(), ToWorkspacePullRequest(*target));
    if (!done.ok()) {
      // Uncommitted changes get a sentence the user can act on; other errors pass through
      // unchanged.
      if (errs::Is(done.error(), workspace::ErrDirty)) {
        return rpc::Error(grpc::StatusCode::FAILED_PRECONDITION, "The checkout has uncommitted changes.");
      }
      return done.error();
    }
    // The poller is optional here too, and is kicked only after the switch has succeeded.
    if (s_.prs != nullptr) s_.prs->Kick(done->Workspace.ID);
    *resp->mutable_workspace() = s_.workspaces->Proto(done->Workspace);
    resp->set_from_branch(done->FromBranch);
    return {};
  };
  errs::Error err = run();
  LogPullRequestFailure("check out", req.project_id(), req.number(), err);
  return err;
}

}  // namespace corvane::daemon
