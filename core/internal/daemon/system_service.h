// SystemService: SystemService of the daemon API: the handshake, the
// environment refresh, restarts, agents, the privacy probe, settings and
// the daemon's status. Every method is unary; none requires Hello first.
#ifndef CORVANE_DAEMON_SYSTEM_SERVICE_H_
#define CORVANE_DAEMON_SYSTEM_SERVICE_H_

#include "core/internal/daemon/call.h"
#include "core/internal/daemon/server.h"
#include "corvane/v1/system.base.h"

namespace corvane::daemon {

// Each RPC has an override and a matching Handle method. The override only passes the call into
// the frame; the Handle method does the work on plain messages and returns an error, so tests can
// call it without a server or a reactor. A new RPC needs both, and a choice between running inline
// and on a worker.
class SystemService : public v1::UnimplementedSystemServiceServer {
 public:
  // Keeps a reference, not a copy: the Server must outlive this service and any call still running
  // on it.
  explicit SystemService(Server& s) : s_(s) {}

  grpc::ServerUnaryReactor* Hello(grpc::CallbackServerContext* g, const v1::HelloRequest* req,
                                  v1::HelloResponse* resp) override;
  grpc::ServerUnaryReactor* RefreshEnv(grpc::CallbackServerContext* g, const v1::RefreshEnvRequest* req,
                                       v1::RefreshEnvResponse* resp) override;
  grpc::ServerUnaryReactor* Restart(grpc::CallbackServerContext* g, const v1::RestartRequest* req,
                                    v1::RestartResponse* resp) override;
  grpc::ServerUnaryReactor* ListAgents(grpc::CallbackServerContext* g, const v1::ListAgentsRequest* req,
                                       v1::ListAgentsResponse* resp) override;
  grpc::ServerUnaryReactor* CheckPrivacy(grpc::CallbackServerContext* g, const v1::CheckPrivacyRequest* req,
                                         v1::CheckPrivacyResponse* resp) override;
  grpc::ServerUnaryReactor* GetSettings(grpc::CallbackServerContext* g, const v1::GetSettingsRequest* req,
                                        v1::GetSettingsResponse* resp) override;
  grpc::ServerUnaryReactor* UpdateSetting(grpc::CallbackServerContext* g, const v1::UpdateSettingRequest* req,
                                          v1::UpdateSettingResponse* resp) override;
  grpc::ServerUnaryReactor* Status(grpc::CallbackServerContext* g, const v1::StatusRequest* req,
                                   v1::StatusResponse* resp) override;

  // The handlers, apart from gRPC.
  errs::Error HandleHello(const v1::HelloRequest& req, v1::HelloResponse* resp);
  // Replaces the environment as a whole or, when the capture fails, leaves the current one in
  // place.
  errs::Error HandleRefreshEnv(const Call& c, v1::RefreshEnvResponse* resp);
  // Returns without waiting for the stop, and succeeds even when a restart was already pending.
  errs::Error HandleRestart(const v1::RestartRequest& req);
  errs::Error HandleListAgents(v1::ListAgentsResponse* resp);
  errs::Error HandleCheckPrivacy(v1::CheckPrivacyResponse* resp);
  errs::Error HandleGetSettings(v1::GetSettingsResponse* resp);
  // Runs one change at a time. A refused change publishes nothing; a failure to record plans after
  // an accepted one is only logged.
  errs::Error HandleUpdateSetting(const Call& c, const v1::UpdateSettingRequest& req, v1::UpdateSettingResponse* resp);
  errs::Error HandleStatus(v1::StatusResponse* resp);

 private:
  // Shared with the daemon's other services, so handlers on different threads may use it at once.
  Server& s_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_SYSTEM_SERVICE_H_
