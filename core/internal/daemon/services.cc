#include "core/internal/daemon/services.h"

#include "core/internal/daemon/event_service.h"
#include "core/internal/daemon/notification_service.h"
#include "core/internal/daemon/system_service.h"
#include "core/internal/daemon/workspace_layout.h"
#include "corvane/v1/forge.base.h"
#include "corvane/v1/hook.base.h"
#include "corvane/v1/project.base.h"
#include "corvane/v1/session.base.h"
#include "corvane/v1/usage.base.h"
#include "corvane/v1/workspace.base.h"

namespace corvane::daemon {

namespace {

// Until the workspace manager's methods join it: the layout methods only.
class WorkspaceService : public v1::UnimplementedWorkspaceServiceServer {
 public:
  explicit WorkspaceService(Server& s) : layouts_(s) {}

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

 private:
  WorkspaceLayout layouts_;
};

}  // namespace

struct Services::All {
  explicit All(Server& s) : system(s), workspaces(s), events(s), notifications(s) {}

  SystemService system;
  v1::UnimplementedProjectServiceServer projects;    // with the workspace manager
  WorkspaceService workspaces;  // the workspace manager's methods to come
  v1::UnimplementedSessionServiceServer sessions;    // with the session supervisor
  EventService events;
  NotificationService notifications;
  v1::UnimplementedHookServiceServer hooks;          // with hook intake
  v1::UnimplementedForgeServiceServer forge;         // with the forge hosts
  v1::UnimplementedUsageServiceServer usage;         // with usage accounting
};

Services::Services(Server& s) : all_(std::make_unique<All>(s)) {}

Services::~Services() = default;

void Services::Register(rpc::Server& rpc) {
  rpc.RegisterService(&all_->system);
  rpc.RegisterService(&all_->projects);
  rpc.RegisterService(&all_->workspaces);
  rpc.RegisterService(&all_->sessions);
  rpc.RegisterService(&all_->events);
  rpc.RegisterService(&all_->notifications);
  rpc.RegisterService(&all_->hooks);
  rpc.RegisterService(&all_->forge);
  rpc.RegisterService(&all_->usage);
}

}  // namespace corvane::daemon
