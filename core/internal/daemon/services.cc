/*
 * Builds the API's service objects over one shared Server and lends them to the RPC server. The
 * session and hook services take their working form only if the supervisor is set when Services is
 * constructed, so UseSessions must run before that. The session service also gets two callbacks
 * that tie new sessions to the pane layouts.
 */
#include "core/internal/daemon/services.h"

#include "core/internal/daemon/event_service.h"
#include "core/internal/daemon/forge_service.h"
#include "core/internal/daemon/hook_service.h"
#include "core/internal/daemon/layouts.h"
#include "core/internal/daemon/notification_service.h"
#include "core/internal/daemon/project_service.h"
#include "core/internal/daemon/session_service.h"
#include "core/internal/daemon/system_service.h"
#include "core/internal/daemon/usage_service.h"
#include "core/internal/daemon/workspace_service.h"
#include "corvane/v1/hook.base.h"
#include "corvane/v1/session.base.h"

namespace corvane::daemon {

namespace {

// New sessions take their tab in the workspace's pane layout.
SessionPlacement LayoutPlacement(Server& s) {
  // With both functions empty, HandleCreateSession reads the workspace row itself and places
  // nothing.
  if (s.layouts == nullptr) return {};
  Layouts* layouts = s.layouts;
  // The lambdas copy the pointer, so a later change of s.layouts does not reach them, and the
  // layout store must outlive the session service.
  return SessionPlacement{
      .check = [layouts](const ctx::Context& ctx, const std::string& workspace_id,
                         const v1::LayoutPlacement* placement) {
        return layouts->CheckPlacement(ctx, workspace_id, placement);
      },
      .place = [layouts](const ctx::Context& ctx, const std::string& workspace_id, const std::string& session_id,
                         const v1::LayoutPlacement* placement) {
        layouts->Place(ctx, workspace_id, session_id, placement);
      },
  };
}

}  // namespace

struct Services::All {
  // The choice is made once: setting s.supervisor later leaves the unimplemented services in
  // place.
  explicit All(Server& s)
      : system(s),
        projects(s),
        workspaces(s),
        sessions(s.supervisor != nullptr ? std::make_unique<SessionService>(s, LayoutPlacement(s))
                                         : std::make_unique<v1::UnimplementedSessionServiceServer>()),
        events(s),
        notifications(s),
        forge(s),
        usage(s),
        hooks(s.supervisor != nullptr ? std::make_unique<HookService>(s)
                                      : std::make_unique<v1::UnimplementedHookServiceServer>()) {}

  SystemService system;
  ProjectService projects;
  WorkspaceService workspaces;
  // Unimplemented in a server without a session supervisor.
  std::unique_ptr<v1::UnimplementedSessionServiceServer> sessions;
  EventService events;
  NotificationService notifications;
  ForgeService forge;
  UsageService usage;
  // Unimplemented in a server without a session supervisor.
  std::unique_ptr<v1::UnimplementedHookServiceServer> hooks;
};

Services::Services(Server& s) : all_(std::make_unique<All>(s)) {}

// Defined here because unique_ptr needs the complete All to delete it, and the header only
// declares that type.
Services::~Services() = default;

void Services::Register(rpc::Server& rpc) {
  rpc.RegisterService(&all_->system);
  rpc.RegisterService(&all_->projects);
  rpc.RegisterService(&all_->workspaces);
  // The raw pointer only lends the service; all_ keeps the ownership.
  rpc.RegisterService(all_->sessions.get());
  rpc.RegisterService(&all_->events);
  rpc.RegisterService(&all_->notifications);
  rpc.RegisterService(all_->hooks.get());
  rpc.RegisterService(&all_->forge);
  rpc.RegisterService(&all_->usage);
}

}  // namespace corvane::daemon
