// For the command tests: the project, workspace and session lists that
// commands call to resolve references and show statuses, served straight
// from the store rows, with the workspace service's layout methods.
#ifndef CORVANE_CLI_TEST_LIST_SERVICES_H_
#define CORVANE_CLI_TEST_LIST_SERVICES_H_

#include <grpcpp/grpcpp.h>

#include "core/internal/daemon/server.h"
#include "core/internal/daemon/workspace_layout.h"
#include "core/internal/wire/rows.h"
#include "core/internal/store/store.h"
#include "corvane/v1/project.base.h"
#include "corvane/v1/session.base.h"
#include "corvane/v1/workspace.base.h"

namespace corvane::cli::testing {

// Answers ListProjects by reading the store on each call, so rows a test adds after the server
// starts show up in the next list. Only a reference to the store is kept, so the store must
// outlive this object. Methods not overridden here keep the base class's behaviour.
class Projects : public v1::UnimplementedProjectServiceServer {
 public:
  explicit Projects(store::Store& st) : st_(st) {}
  grpc::ServerUnaryReactor* ListProjects(grpc::CallbackServerContext* g, const v1::ListProjectsRequest*,
                                         v1::ListProjectsResponse* resp) override {
    auto all = st_.Projects().Projects(ctx::Background());
    for (const store::Project& p : *all) {
      v1::Project* out = resp->add_projects();
      out->set_id(p.ID);
      out->set_name(p.Name);
      out->set_path(p.Path);
    }
    auto* r = g->DefaultReactor();
    // Finish hands the response over for sending, so resp must be complete by then.
    r->Finish(grpc::Status::OK);
    return r;
  }

 private:
  store::Store& st_;
};

// Lists workspaces from the store and forwards the three layout methods to the daemon's own
// WorkspaceLayout, so layout commands meet the daemon's code and not a copy of it.
class Workspaces : public v1::UnimplementedWorkspaceServiceServer {
 public:
  Workspaces(daemon::Server& s, store::Store& st) : layouts_(s), st_(st) {}
  grpc::ServerUnaryReactor* ListWorkspaces(grpc::CallbackServerContext* g, const v1::ListWorkspacesRequest* req,
                                           v1::ListWorkspacesResponse* resp) override {
    auto all = st_.Projects().Projects(ctx::Background());
    for (const store::Project& p : *all) {
      // An empty project_id means no filter: with projects a and b, "" lists the workspaces of
      // both and "b" those of b only. An id that matches no project gives an empty list and status
      // OK.
      if (!req->project_id().empty() && p.ID != req->project_id()) continue;
      auto workspaces = st_.Workspaces().Workspaces(ctx::Background(), p.ID);
      for (const store::Workspace& w : *workspaces) {
        *resp->add_workspaces() = wire::WorkspaceToProto(w);
      }
    }
    auto* r = g->DefaultReactor();
    r->Finish(grpc::Status::OK);
    return r;
  }
  grpc::ServerUnaryReactor* GetLayout(grpc::CallbackServerContext* g, const v1::GetLayoutRequest* req,
                                      v1::GetLayoutResponse* resp) override {
    // The reactor comes from layouts_, which also sees to finishing the call, so nothing is
    // finished here.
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

 private:
  daemon::WorkspaceLayout layouts_;
  store::Store& st_;
};

class Sessions : public v1::UnimplementedSessionServiceServer {
 public:
  explicit Sessions(store::Store& st) : st_(st) {}
  grpc::ServerUnaryReactor* ListSessions(grpc::CallbackServerContext* g, const v1::ListSessionsRequest* req,
                                         v1::ListSessionsResponse* resp) override {
    // The workspace id goes into the store's query as it came, with no check that such a workspace
    // exists.
    auto all = st_.Sessions().Sessions(ctx::Background(), {.WorkspaceID = req->workspace_id()});
    for (const store::Session& s : *all) {
      *resp->add_sessions() = wire::SessionToProto(s);
    }
    auto* r = g->DefaultReactor();
    r->Finish(grpc::Status::OK);
    return r;
  }

 private:
  store::Store& st_;
};

}  // namespace corvane::cli::testing

#endif  // CORVANE_CLI_TEST_LIST_SERVICES_H_
