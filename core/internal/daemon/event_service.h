// eventService: EventService.Subscribe, the one stream through which a
// client follows the daemon's whole state.
//
// The stream begins with the events the client missed since the epoch and
// number it gives, or with one snapshot of everything when those cannot be
// replayed (the bus decides), then carries every event as it is published.
// It ends with RESOURCE_EXHAUSTED "subscriber too slow" when the client
// falls a whole queue behind, with UNAVAILABLE "daemon is shutting down" at
// the daemon's stop, and with the cancellation status when the client goes.
#ifndef CORVANE_DAEMON_EVENT_SERVICE_H_
#define CORVANE_DAEMON_EVENT_SERVICE_H_

#include <functional>

#include "core/internal/daemon/frame.h"
#include "core/internal/daemon/server.h"
#include "corvane/v1/event.base.h"

namespace corvane::daemon {

// Why a stream was ended at the daemon's stop.
inline const errs::Error errShuttingDown = errs::New("daemon is shutting down");

class eventService : public v1::UnimplementedEventServiceServer {
 public:
  explicit eventService(server& s) : s_(s) {}

  grpc::Status Subscribe(grpc::ServerContext* g, const v1::SubscribeRequest* req,
                         grpc::ServerWriter<v1::Event>* stream) override;

  // The stream, apart from gRPC: headers sends the response headers and
  // send one event, each false once the stream is gone. Returns when the
  // stream ends, with the error that ends it.
  errs::Error subscribe(const call& c, const v1::SubscribeRequest& req, const std::function<bool()>& headers,
                        const std::function<bool(const v1::Event&)>& send);

 private:
  server& s_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_EVENT_SERVICE_H_
