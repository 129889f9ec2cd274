#include "core/internal/daemon/workspace_service.h"

#include <vector>

#include "corvane/v1/workspace.pb.h"

namespace corvane::daemon {

namespace {

constexpr char kGetWorkspace[] = "/corvane.v1.WorkspaceService/GetWorkspace";
constexpr char kListWorkspaces[] = "/corvane.v1.WorkspaceService/ListWorkspaces";

}  // namespace

grpc::ServerUnaryReactor* WorkspaceService::GetWorkspace(grpc::CallbackServerContext* g,
                                                         const v1::GetWorkspaceRequest* req,
                                                         v1::GetWorkspaceResponse* resp) {
  return Handle(s_, g, kGetWorkspace, [this, req, resp](const Call& c) { return getWorkspace(c, *req, resp); });
}

grpc::ServerUnaryReactor* WorkspaceService::ListWorkspaces(grpc::CallbackServerContext* g,
                                                           const v1::ListWorkspacesRequest* req,
                                                           v1::ListWorkspacesResponse* resp) {
  return Handle(s_, g, kListWorkspaces, [this, req, resp](const Call& c) { return listWorkspaces(c, *req, resp); });
}

errs::Error WorkspaceService::getWorkspace(const Call& c, const v1::GetWorkspaceRequest& req,
                                           v1::GetWorkspaceResponse* resp) {
  auto row = s_.store->Workspace(c.ctx, req.id());
  if (!row.ok()) return row.error();
  *resp->mutable_workspace() = s_.manager->Proto(*row);
  return {};
}

errs::Error WorkspaceService::listWorkspaces(const Call& c, const v1::ListWorkspacesRequest& req,
                                             v1::ListWorkspacesResponse* resp) {
  std::vector<v1::Workspace> all;
  if (errs::Error err = s_.Workspaces(c.ctx, req.project_id(), &all)) return err;
  for (v1::Workspace& w : all) *resp->add_workspaces() = std::move(w);
  return {};
}

}  // namespace corvane::daemon
