// ProjectService: ProjectService of the daemon API, a thin front of the
// workspace manager's project operations (workspace::Projects). Each method
// converts its request, makes one call and answers with the project's wire
// form (Projects::ProjectToProto; GetProject alone adds the repository
// scripts' texts). It keeps no state and takes no lock of its own; errors
// pass unchanged to the frame's table (only MoveProject prefixes "move
// project: ").
#ifndef CORVANE_DAEMON_PROJECT_SERVICE_H_
#define CORVANE_DAEMON_PROJECT_SERVICE_H_

#include "core/internal/daemon/call.h"
#include "core/internal/daemon/server.h"
#include "core/internal/workspace/project.h"
#include "corvane/v1/project.base.h"

namespace corvane::daemon {

class ProjectService : public v1::UnimplementedProjectServiceServer {
 public:
  explicit ProjectService(Server& s) : s_(s) {}

  grpc::ServerUnaryReactor* AddProject(grpc::CallbackServerContext* g, const v1::AddProjectRequest* req,
                                       v1::AddProjectResponse* resp) override;
  grpc::ServerUnaryReactor* GetProject(grpc::CallbackServerContext* g, const v1::GetProjectRequest* req,
                                       v1::GetProjectResponse* resp) override;
  grpc::ServerUnaryReactor* ListProjects(grpc::CallbackServerContext* g, const v1::ListProjectsRequest* req,
                                         v1::ListProjectsResponse* resp) override;
  grpc::ServerUnaryReactor* UpdateProject(grpc::CallbackServerContext* g, const v1::UpdateProjectRequest* req,
                                          v1::UpdateProjectResponse* resp) override;
  grpc::ServerUnaryReactor* RemoveProject(grpc::CallbackServerContext* g, const v1::RemoveProjectRequest* req,
                                          v1::RemoveProjectResponse* resp) override;
  grpc::ServerUnaryReactor* ApproveScripts(grpc::CallbackServerContext* g, const v1::ApproveScriptsRequest* req,
                                           v1::ApproveScriptsResponse* resp) override;
  grpc::ServerUnaryReactor* MoveProject(grpc::CallbackServerContext* g, const v1::MoveProjectRequest* req,
                                        v1::MoveProjectResponse* resp) override;
  grpc::ServerUnaryReactor* ListBranches(grpc::CallbackServerContext* g, const v1::ListBranchesRequest* req,
                                         v1::ListBranchesResponse* resp) override;

  // The handlers, apart from gRPC.

  errs::Error HandleAddProject(const Call& c, const v1::AddProjectRequest& req, v1::AddProjectResponse* resp);
  // store::ErrNotFound for an unknown id.
  errs::Error HandleGetProject(const Call& c, const v1::GetProjectRequest& req, v1::GetProjectResponse* resp);
  errs::Error HandleListProjects(const Call& c, v1::ListProjectsResponse* resp);
  errs::Error HandleUpdateProject(const Call& c, const v1::UpdateProjectRequest& req, v1::UpdateProjectResponse* resp);
  errs::Error HandleRemoveProject(const Call& c, const v1::RemoveProjectRequest& req);
  errs::Error HandleApproveScripts(const Call& c,
                                   const v1::ApproveScriptsRequest& req, v1::ApproveScriptsResponse* resp);
  errs::Error HandleMoveProject(const Call& c, const v1::MoveProjectRequest& req, v1::MoveProjectResponse* resp);
  // Projects::Branches in its order.
  errs::Error HandleListBranches(const Call& c, const v1::ListBranchesRequest& req, v1::ListBranchesResponse* resp);

  // The project update for req: absent fields stay absent; enumerations
  // become their words, an unknown value the empty word; a present config
  // sets its list, scripts and agent (empty ones too) and quick_create only
  // when present.
  static workspace::ProjectUpdate UpdateOf(const v1::UpdateProjectRequest& req);

 private:
  Server& s_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_PROJECT_SERVICE_H_
