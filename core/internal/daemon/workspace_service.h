// WorkspaceService: WorkspaceService of the daemon API, a front of the
// workspace manager's objects and the store. Every workspace it answers
// with goes through Server::workspaces' Proto (decorated). It keeps no state and takes no
// lock of its own.
//
// Served so far: creation, preview, updates, slugs and setup runs, the
// reads GetWorkspace and ListWorkspaces, the checkout of a pull request,
// and the pane layout methods (GetLayout, SetLayout, EditLayout), forwarded to the
// layout store; RemoveWorkspace and Reconcile. The other methods answer
// UNIMPLEMENTED until their operations exist.
#ifndef CORVANE_DAEMON_WORKSPACE_SERVICE_H_
#define CORVANE_DAEMON_WORKSPACE_SERVICE_H_

#include <string>
#include <utility>

#include "core/internal/daemon/call.h"
#include "core/internal/daemon/pull_requests.h"
#include "core/internal/daemon/server.h"
#include "core/internal/daemon/workspace_layout.h"
#include "corvane/v1/workspace.base.h"

namespace corvane::daemon {

class WorkspaceService : public v1::UnimplementedWorkspaceServiceServer {
 public:
  explicit WorkspaceService(Server& s) : s_(s), layouts_(s) {}

  grpc::ServerUnaryReactor* GetWorkspace(grpc::CallbackServerContext* g, const v1::GetWorkspaceRequest* req,
                                         v1::GetWorkspaceResponse* resp) override;
  grpc::ServerUnaryReactor* ListWorkspaces(grpc::CallbackServerContext* g, const v1::ListWorkspacesRequest* req,
                                           v1::ListWorkspacesResponse* resp) override;
  grpc::ServerUnaryReactor* RemoveWorkspace(grpc::CallbackServerContext* g, const v1::RemoveWorkspaceRequest* req,
                                            v1::RemoveWorkspaceResponse* resp) override;
  grpc::ServerUnaryReactor* Reconcile(grpc::CallbackServerContext* g, const v1::ReconcileRequest* req,
                                      v1::ReconcileResponse* resp) override;

  // Creation, preview, updates, slugs and setup runs (workspace_changes.cc).
  grpc::ServerUnaryReactor* CreateWorkspace(grpc::CallbackServerContext* g, const v1::CreateWorkspaceRequest* req,
                                            v1::CreateWorkspaceResponse* resp) override;
  grpc::ServerUnaryReactor* PreviewWorkspace(grpc::CallbackServerContext* g, const v1::PreviewWorkspaceRequest* req,
                                             v1::PreviewWorkspaceResponse* resp) override;
  grpc::ServerUnaryReactor* UpdateWorkspace(grpc::CallbackServerContext* g, const v1::UpdateWorkspaceRequest* req,
                                            v1::UpdateWorkspaceResponse* resp) override;
  grpc::ServerUnaryReactor* SuggestSlug(grpc::CallbackServerContext* g, const v1::SuggestSlugRequest* req,
                                        v1::SuggestSlugResponse* resp) override;
  grpc::ServerUnaryReactor* RunSetup(grpc::CallbackServerContext* g, const v1::RunSetupRequest* req,
                                     v1::RunSetupResponse* resp) override;
  // The project's checkout switched to a pull request
  // (workspace_pull_request.cc).
  grpc::ServerUnaryReactor* CheckOutPullRequest(grpc::CallbackServerContext* g,
                                                const v1::CheckOutPullRequestRequest* req,
                                                v1::CheckOutPullRequestResponse* resp) override;

  // Pane layouts, answered by the layout store.
  grpc::ServerUnaryReactor* GetLayout(grpc::CallbackServerContext* g, const v1::GetLayoutRequest* req,
                                      v1::GetLayoutResponse* resp) override {
    return layouts_.GetLayout(g, req, resp);
  }
  grpc::ServerUnaryReactor* SetLayout(grpc::CallbackServerContext* g, const v1::SetLayoutRequest* req,
                                      v1::SetLayoutResponse* resp) override {
    return layouts_.SetLayout(g, req, resp);
  }
  grpc::ServerUnaryReactor* EditLayout(grpc::CallbackServerContext* g, const v1::EditLayoutRequest* req,
                                       v1::EditLayoutResponse* resp) override {
    return layouts_.EditLayout(g, req, resp);
  }

  // The handlers, apart from gRPC.

  // store::ErrNotFound for an unknown id.
  errs::Error HandleGetWorkspace(const Call& c, const v1::GetWorkspaceRequest& req, v1::GetWorkspaceResponse* resp);
  // The project's workspaces by creation time, or with no project id every
  // project's, grouped in project order.
  errs::Error HandleListWorkspaces(const Call& c,
                                   const v1::ListWorkspacesRequest& req, v1::ListWorkspacesResponse* resp);
  // Makes the worktree, then starts the first session when asked; a
  // session that fails to start leaves the workspace and fills
  // session_error. Git's and the script's texts are returned with URL
  // credentials masked. A pull request is looked up on the forge first and
  // its workspace polled early.
  errs::Error HandleCreateWorkspace(const Call& c, const v1::CreateWorkspaceRequest& req,
                              v1::CreateWorkspaceResponse* resp);
  errs::Error CreateWorktree(const Call& c, const v1::CreateWorkspaceRequest& req,
                             v1::CreateWorkspaceResponse* resp);
  errs::Error HandlePreviewWorkspace(const Call& c, const v1::PreviewWorkspaceRequest& req,
                               v1::PreviewWorkspaceResponse* resp);
  errs::Error HandleUpdateWorkspace(const Call& c, const v1::UpdateWorkspaceRequest& req,
                              v1::UpdateWorkspaceResponse* resp);
  errs::Error HandleRunSetup(const Call& c, const v1::RunSetupRequest& req, v1::RunSetupResponse* resp);
  // Looks the pull request up, refuses a blocked checkout, switches it with
  // PullRequestCheckout and polls it early. Failures are logged.
  errs::Error HandleCheckOutPullRequest(const Call& c, const v1::CheckOutPullRequestRequest& req,
                                  v1::CheckOutPullRequestResponse* resp);
  // Removal::Remove; the workspace's pane layout is forgotten after.
  errs::Error HandleRemoveWorkspace(const Call& c, const v1::RemoveWorkspaceRequest& req,
                              v1::RemoveWorkspaceResponse* resp);
  // Reconciler::Reconcile.
  errs::Error HandleReconcile(const Call& c, const v1::ReconcileRequest& req, v1::ReconcileResponse* resp);

 private:
  // The first session of a ready workspace, started apart from the
  // caller's cancellation: its id, or the masked text of why it failed.
  // Both empty without start or when the workspace is not ready.
  std::pair<std::string, std::string> StartFirst(const ctx::Context& ctx, const v1::StartSession* start,
                                                 const store::Workspace& row);

  // The pull request of a creation or preview, looked up on the forge.
  errs::Result<ReviewTarget> LookUpPullRequest(const ctx::Context& ctx, const std::string& project_id,
                                               uint64_t number, bool cached);
  // Logs a failure to make a workspace from a pull request.
  void LogPullRequestFailure(const std::string& operation, const std::string& project_id, uint64_t number,
                             const errs::Error& err);

  Server& s_;
  WorkspaceLayout layouts_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_WORKSPACE_SERVICE_H_
