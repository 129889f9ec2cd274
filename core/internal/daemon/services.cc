#include "core/internal/daemon/services.h"

#include "core/internal/daemon/event_service.h"
#include "core/internal/daemon/notification_service.h"
#include "core/internal/daemon/session_service.h"
#include "core/internal/daemon/system_service.h"
#include "corvane/v1/forge.base.h"
#include "corvane/v1/hook.base.h"
#include "corvane/v1/project.base.h"
#include "corvane/v1/session.base.h"
#include "corvane/v1/usage.base.h"
#include "corvane/v1/workspace.base.h"

namespace corvane::daemon {

struct Services::All {
  explicit All(Server& s)
      : system(s),
        sessions(s.supervisor != nullptr ? std::make_unique<SessionService>(s)
                                         : std::make_unique<v1::UnimplementedSessionServiceServer>()),
        events(s),
        notifications(s) {}

  SystemService system;
  v1::UnimplementedProjectServiceServer projects;    // with the workspace manager
  v1::UnimplementedWorkspaceServiceServer workspaces;  // with the workspace manager
  // Unimplemented in a server without a session supervisor.
  std::unique_ptr<v1::UnimplementedSessionServiceServer> sessions;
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
  rpc.RegisterService(all_->sessions.get());
  rpc.RegisterService(&all_->events);
  rpc.RegisterService(&all_->notifications);
  rpc.RegisterService(&all_->hooks);
  rpc.RegisterService(&all_->forge);
  rpc.RegisterService(&all_->usage);
}

}  // namespace corvane::daemon
