// WatchSink: one open Watch stream of the control service, as the host
// sees it. The transport that serves the control socket implements it.
//
//   class Stream : public host::WatchSink { ... };
//   host::WatchId id = h.Watch(std::make_shared<Stream>(...));
//   ... the stream's buffer drains:   h.WatchReady(id);
//   ... the client cancels:           h.WatchGone(id);
//
// The host keeps at most 64 messages a sink has not taken; one more ends
// the stream with RESOURCE_EXHAUSTED "watcher fell behind; reconnect and
// read Info". Everything here runs on the host's loop thread.
#ifndef CORVANE_SESSION_HOST_WATCH_SINK_H_
#define CORVANE_SESSION_HOST_WATCH_SINK_H_

#include <cstdint>
#include <vector>

#include "core/internal/rpc/status.h"
#include "corvane/session/v1/control.pb.h"

namespace corvane::session::host {

namespace v1 = ::corvane::session::v1;

// Names an open Watch for WatchReady and WatchGone; never reused by a host.
using WatchId = uint64_t;

class WatchSink {
 public:
  virtual ~WatchSink() = default;
  // Offers the next message. true: taken (the transport will write it);
  // false: the stream cannot take it now; the host keeps it, and those
  // after it, until WatchReady.
  virtual bool Send(const v1::WatchResponse& msg) = 0;
  // Ends the stream, once: the transport writes rest (what the sink had
  // not taken, in order), then ends the call with status. The host never
  // calls the sink again.
  virtual void Finish(const rpc::Status& status, std::vector<v1::WatchResponse> rest) = 0;
};

}  // namespace corvane::session::host

#endif  // CORVANE_SESSION_HOST_WATCH_SINK_H_
