/*
 * Answers the calls that read, list, remove and reconcile workspaces. Each gRPC entry point gives
 * Handle its method path and a lambda, and returns the reactor that Handle hands back. The lambda
 * calls the matching handler, which works through the objects reached from s_ and copies their
 * answer into resp. An error from those objects is returned unchanged, and resp is filled only
 * after the step that can fail has succeeded.
 */
#include "core/internal/daemon/workspace_service.h"

#include <vector>

#include "core/internal/daemon/layouts.h"
#include "core/internal/strfmt/utf8.h"
#include "core/internal/workspace/reconcile.h"
#include "core/internal/workspace/remove.h"
#include "core/internal/workspace/sessions.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::daemon {

namespace {

// Full method paths in gRPC's "/package.Service/Method" form, passed to Handle along with each
// call. They are plain strings, so the compiler does not notice when one no longer matches the
// proto.
constexpr char kGetWorkspace[] = "/corvane.v1.WorkspaceService/GetWorkspace";
constexpr char kListWorkspaces[] = "/corvane.v1.WorkspaceService/ListWorkspaces";
constexpr char kRemoveWorkspace[] = "/corvane.v1.WorkspaceService/RemoveWorkspace";
constexpr char kReconcile[] = "/corvane.v1.WorkspaceService/Reconcile";

}  // namespace

grpc::ServerUnaryReactor* WorkspaceService::GetWorkspace(grpc::CallbackServerContext* g,
                                                         const v1::GetWorkspaceRequest* req,
                                                         v1::GetWorkspaceResponse* resp) {
  // The lambda copies the two pointers, not the messages. gRPC keeps both messages alive until the
  // reactor finishes, so the handler must not use them after that.
  return Handle(s_, g, kGetWorkspace, [this, req, resp](const Call& c) { return HandleGetWorkspace(c, *req, resp); });
}

grpc::ServerUnaryReactor* WorkspaceService::ListWorkspaces(grpc::CallbackServerContext* g,
                                                           const v1::ListWorkspacesRequest* req,
                                                           v1::ListWorkspacesResponse* resp) {
  return Handle(s_, g, kListWorkspaces, [this, req, resp](const Call& c) {
    return HandleListWorkspaces(c, *req, resp);
  });
}

grpc::ServerUnaryReactor* WorkspaceService::RemoveWorkspace(grpc::CallbackServerContext* g,
                                                            const v1::RemoveWorkspaceRequest* req,
                                                            v1::RemoveWorkspaceResponse* resp) {
  return Handle(s_, g, kRemoveWorkspace, [this, req, resp](const Call& c) {
    return HandleRemoveWorkspace(c, *req, resp);
  });
}

grpc::ServerUnaryReactor* WorkspaceService::Reconcile(grpc::CallbackServerContext* g, const v1::ReconcileRequest* req,
                                                      v1::ReconcileResponse* resp) {
  return Handle(s_, g, kReconcile, [this, req, resp](const Call& c) { return HandleReconcile(c, *req, resp); });
}

errs::Error WorkspaceService::HandleGetWorkspace(const Call& c, const v1::GetWorkspaceRequest& req,
                                           v1::GetWorkspaceResponse* resp) {
  auto row = s_.store->Workspaces().Workspace(c.ctx, req.id());
  // This check has to come before *row, because a Result that holds an error has no value to read.
  if (!row.ok()) return row.error();
  *resp->mutable_workspace() = s_.workspaces->Proto(*row);
  return {};
}

errs::Error WorkspaceService::HandleListWorkspaces(const Call& c, const v1::ListWorkspacesRequest& req,
                                             v1::ListWorkspacesResponse* resp) {
  std::vector<v1::Workspace> all;
  // An Error tests true when it is a failure, so this returns on error and drops whatever was
  // gathered in all.
  if (errs::Error err = s_.ListWorkspaces(c.ctx, req.project_id(), &all)) return err;
  // The loop variable is a non-const reference so that std::move can really move each message; the
  // order of the list is kept.
  for (v1::Workspace& w : all) *resp->add_workspaces() = std::move(w);
  return {};
}

errs::Error WorkspaceService::HandleRemoveWorkspace(const Call& c, const v1::RemoveWorkspaceRequest& req,
                                              v1::RemoveWorkspaceResponse* resp) {
  auto kept = s_.removal->Remove(c.ctx, req.id(), req.force());
  if (!kept.ok()) return kept.error();
  // Reached only once the removal has succeeded, so a failed removal leaves the pane layout in
  // place.
  if (s_.layouts != nullptr) s_.layouts->Forget(req.id());
  resp->set_branch_kept(*kept);
  return {};
}

errs::Error WorkspaceService::HandleReconcile(const Call& c, const v1::ReconcileRequest&, v1::ReconcileResponse* resp) {
  auto report = s_.reconciler->Reconcile(c.ctx);
  if (!report.ok()) return report.error();
  for (const std::string& id : report->Orphaned) resp->add_orphaned(id);
  for (const workspace::UnknownWorktree& u : report->Unknown) {
    v1::UnknownWorktree* w = resp->add_unknown();
    w->set_project_id(u.ProjectID);
    // Paths from git need not be UTF-8; the wire needs it.
    w->set_path(strfmt::ToValidUTF8(u.Path));
    // A branch name needs the same conversion as the path. A name that was not valid UTF-8 reaches
    // the client altered, so it may not match git's bytes.
    w->set_branch(strfmt::ToValidUTF8(u.Branch));
  }
  return {};
}

}  // namespace corvane::daemon
