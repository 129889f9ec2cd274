// EventService: EventService.Subscribe, the one stream through which a
// client follows the daemon's whole state.
//
// The stream begins with the events the client missed since the epoch and
// number it gives, or with one snapshot of everything when those cannot be
// replayed (the bus decides), then carries every event as it is published.
// It ends with RESOURCE_EXHAUSTED "subscriber too slow" when the client
// falls a whole queue behind, with UNAVAILABLE "daemon is shutting down" at
// the daemon's stop, and with the cancellation status when the client goes.
//
// Served on gRPC's callback API as a write reactor over SubscribeStream:
// no thread waits for a stream, and every event goes out as the bytes the
// bus serialised once for all streams.
#ifndef CORVANE_DAEMON_EVENT_SERVICE_H_
#define CORVANE_DAEMON_EVENT_SERVICE_H_

#include "core/internal/daemon/call.h"
#include "core/internal/daemon/server.h"
#include "corvane/v1/event.base.h"

namespace corvane::daemon {

// Why a stream was ended at the daemon's stop.
inline const errs::Error ErrShuttingDown = errs::New("daemon is shutting down");

class EventService : public v1::EventService::WithRawCallbackMethod_Subscribe<v1::UnimplementedEventServiceServer> {
 public:
  explicit EventService(Server& s) : s_(s) {}

  grpc::ServerWriteReactor<grpc::ByteBuffer>* Subscribe(grpc::CallbackServerContext* g,
                                                        const grpc::ByteBuffer* request) override;

 private:
  Server& s_;
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_EVENT_SERVICE_H_
