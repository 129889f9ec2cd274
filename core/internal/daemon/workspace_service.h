// WorkspaceService: WorkspaceService of the daemon API, a front of the
// workspace manager and the store. Every workspace it answers with goes
// through the manager's Proto (decorated). It keeps no state and takes no
// lock of its own.
//
// Served so far: the reads GetWorkspace and ListWorkspaces, and the pane
// layout methods (GetLayout, SetLayout, EditLayout), forwarded to the
// layout store; RemoveWorkspace and Reconcile. The other methods answer
// UNIMPLEMENTED until their operations exist.
#ifndef CORVANE_DAEMON_WORKSPACE_SERVICE_H_
#define CORVANE_DAEMON_WORKSPACE_SERVICE_H_

#include "core/internal/daemon/frame.h"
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
  errs::Error getWorkspace(const Call& c, const v1::GetWorkspaceRequest& req, v1::GetWorkspaceResponse* resp);
  // The project's workspaces by creation time, or with no project id every
  // project's, grouped in project order.
  errs::Error listWorkspaces(const Call& c, const v1::ListWorkspacesRequest& req, v1::ListWorkspacesResponse* resp);
  // The manager's Remove; the workspace's pane layout is forgotten after.
  errs::Error removeWorkspace(const Call& c, const v1::RemoveWorkspaceRequest& req,
                              v1::RemoveWorkspaceResponse* resp);
  // The manager's Reconcile.
  errs::Error reconcile(const Call& c, const v1::ReconcileRequest& req, v1::ReconcileResponse* resp);

 private:
  Server& s_;
  WorkspaceLayout layouts_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_WORKSPACE_SERVICE_H_
