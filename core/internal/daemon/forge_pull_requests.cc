// The pull-request operations of ForgeService.
#include "core/internal/daemon/activities.h"
#include "core/internal/daemon/cleanup_candidates.h"
#include "core/internal/daemon/environ.h"
#include "core/internal/daemon/forge_service.h"
#include "core/internal/daemon/pr_poller.h"
#include "core/internal/daemon/pull_requests.h"
#include "core/internal/rpc/status.h"

namespace corvane::daemon {
namespace {

// Full gRPC method names, given to Handle with each call. They have to match the service and
// method names in the proto.
constexpr char kRefreshChangeRequests[] = "/corvane.v1.ForgeService/RefreshChangeRequests";
constexpr char kListCleanupCandidates[] = "/corvane.v1.ForgeService/ListCleanupCandidates";
constexpr char kListPullRequests[] = "/corvane.v1.ForgeService/ListPullRequests";

}  // namespace

// The response stays unnamed because success is its empty message. The lambda keeps req by
// pointer, which gRPC leaves valid until the call is finished.
grpc::ServerUnaryReactor* ForgeService::RefreshChangeRequests(grpc::CallbackServerContext* g,
                                                              const v1::RefreshChangeRequestsRequest* req,
                                                              v1::RefreshChangeRequestsResponse*) {
  return Handle(s_, g, kRefreshChangeRequests, [this, req](const Call& c) {
    return HandleRefreshChangeRequests(c, *req);
  });
}

errs::Error ForgeService::HandleRefreshChangeRequests(const Call& c, const v1::RefreshChangeRequestsRequest& req) {
  // Both ids are optional. The workspace is looked up first, so its error is the one returned when
  // neither id is known.
  if (!req.workspace_id().empty()) {
    auto w = s_.store->Workspaces().Workspace(c.ctx, req.workspace_id());
    if (!w.ok()) return w.error();
  }
  if (!req.project_id().empty()) {
    auto p = s_.store->Projects().Project(c.ctx, req.project_id());
    if (!p.ok()) return p.error();
  }
  // Without a poller this succeeds and does nothing, but only after the checks, so an unknown id
  // fails either way.
  if (s_.prs == nullptr) return {};
  return s_.prs->Refresh(c.ctx, req.workspace_id(), req.project_id());
}

grpc::ServerUnaryReactor* ForgeService::ListCleanupCandidates(grpc::CallbackServerContext* g,
                                                              const v1::ListCleanupCandidatesRequest* req,
                                                              v1::ListCleanupCandidatesResponse* resp) {
  return Handle(s_, g, kListCleanupCandidates,
                [this, req, resp](const Call& c) { return HandleListCleanupCandidates(c, *req, resp); });
}

errs::Error ForgeService::HandleListCleanupCandidates(const Call& c, const v1::ListCleanupCandidatesRequest& req,
                                                v1::ListCleanupCandidatesResponse* resp) {
  if (!req.project_id().empty()) {
    auto p = s_.store->Projects().Project(c.ctx, req.project_id());
    if (!p.ok()) return p.error();
  }
  // The workspace id is left empty, as this request names at most a project. Without a poller the
  // wish to refresh is passed over.
  if (req.refresh() && s_.prs != nullptr) {
    errs::Error err = s_.prs->Refresh(c.ctx, "", req.project_id());
    // Any other failure ends the call here, while after FAILED_PRECONDITION the candidates are
    // worked out without a fresh poll.
    if (err && rpc::Code(err) != grpc::StatusCode::FAILED_PRECONDITION) return err;
  }
  CleanupSources src{.Store = s_.store, .Prs = s_.prs, .Git = gitx::Git{}, .Live = {}};
  // Read anew on each call, so a list replaced through Environment::Set serves the next request.
  // Without an environment the default Git stays.
  if (s_.env != nullptr) src.Git = gitx::Git{*s_.env->Get()};
  // Without activities Live stays empty. Otherwise they are asked when Live is called, not at this
  // point.
  if (s_.activities != nullptr) src.Live = [this] { return s_.activities->LiveWorkspaces(); };
  auto found = CleanupCandidates(c.ctx, src, req.project_id());
  if (!found.ok()) return found.error();
  for (v1::CleanupCandidate& candidate : *found) *resp->add_candidates() = std::move(candidate);
  return {};
}

grpc::ServerUnaryReactor* ForgeService::ListPullRequests(grpc::CallbackServerContext* g,
                                                         const v1::ListPullRequestsRequest* req,
                                                         v1::ListPullRequestsResponse* resp) {
  return Handle(s_, g, kListPullRequests,
                [this, req, resp](const Call& c) { return HandleListPullRequests(c, *req, resp); });
}

errs::Error ForgeService::HandleListPullRequests(const Call& c, const v1::ListPullRequestsRequest& req,
                                           v1::ListPullRequestsResponse* resp) {
  // An error rather than an empty list, which a client would take for a project with no open pull
  // requests.
  if (s_.pull_requests == nullptr) return rpc::Error(grpc::StatusCode::UNAVAILABLE, "Pull requests are not available");
  auto lists = s_.pull_requests->List(c.ctx, req.project_id(), req.refresh());
  if (!lists.ok()) return lists.error();
  *resp = std::move(*lists);
  return {};
}

}  // namespace corvane::daemon
