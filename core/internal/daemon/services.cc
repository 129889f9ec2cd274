#include "core/internal/daemon/services.h"

#include "core/internal/daemon/event_service.h"
#include "core/internal/daemon/forge_service.h"
#include "core/internal/daemon/notification_service.h"
#include "core/internal/daemon/system_service.h"
#include "corvane/v1/hook.base.h"
#include "corvane/v1/project.base.h"
#include "corvane/v1/session.base.h"
#include "corvane/v1/usage.base.h"
#include "corvane/v1/workspace.base.h"

namespace corvane::daemon {

struct Services::All {
  explicit All(Server& s) : system(s), events(s), notifications(s), forge(s) {}

  SystemService system;
  v1::UnimplementedProjectServiceServer projects;    // with the workspace manager
  v1::UnimplementedWorkspaceServiceServer workspaces;  // with the workspace manager
  v1::UnimplementedSessionServiceServer sessions;    // with the session supervisor
  EventService events;
  NotificationService notifications;
  v1::UnimplementedHookServiceServer hooks;          // with hook intake
  ForgeService forge;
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
