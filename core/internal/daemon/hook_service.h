// HookService: HookService of the daemon API, the live road of agent hook
// events. Each Ingest is applied by the session supervisor; its failure
// goes back to the hook command, which then queues the event in the
// fallback file.
#ifndef CORVANE_DAEMON_HOOK_SERVICE_H_
#define CORVANE_DAEMON_HOOK_SERVICE_H_

#include "core/internal/clock/time.h"
#include "core/internal/daemon/call.h"
#include "core/internal/daemon/server.h"
#include "core/internal/hooks/event.h"
#include "corvane/v1/hook.base.h"

namespace corvane::daemon {

class HookService : public v1::UnimplementedHookServiceServer {
 public:
  explicit HookService(Server& s) : s_(s) {}

  grpc::ServerUnaryReactor* Ingest(grpc::CallbackServerContext* g, const v1::IngestRequest* req,
                                   v1::IngestResponse* resp) override;

  // The handler, apart from gRPC.
  errs::Error HandleIngest(const Call& c, const v1::IngestRequest& req);

 private:
  Server& s_;
};

// The event of a request, field by field; its time is the request's, or
// arrival when the request has none.
hooks::Event IngestEvent(const v1::IngestRequest& req, clock::Time arrival);

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_HOOK_SERVICE_H_
