// Control: the session control service's calls, as plain functions of the
// host for whichever transport serves them on the .ctl socket. Each call
// runs on the host's loop thread and returns at once; errors come back as
// the status the client must see (code and exact text).
//
//   host::Control ctl(*h);
//   v1::InfoResponse info = ctl.Info();
//   rpc::Status st = ctl.SendInput(req);   // st.code == grpc::StatusCode::OK
//   host::WatchId id = ctl.Watch(sink);    // first message: the state
//
// Every call counts as contact with the session, as does the start and end
// of a Watch; an exited session lingers while a Watch is open and then for
// the linger after the last contact.
//
// Answers:
//   Info       the state with the live fields while the command runs
//              (current folder, foreground group and its program)
//   Watch      first the state (info), then an event per change; the
//              exit; a stream that leaves 64 messages untaken ends with
//              RESOURCE_EXHAUSTED "watcher fell behind; reconnect and read
//              Info"; at shutdown it gets what is queued, then OK
//   Signal     INVALID_ARGUMENT "invalid signal N" outside 1-31;
//              FAILED_PRECONDITION "host: child not started" /
//              "host: child has exited"; INTERNAL with any other failure.
//              Before a deferred start: ends the session with 128+N.
//   Release    FAILED_PRECONDITION "child is still running" before the
//              exit; afterwards the session ends on a later turn
//   SendInput  INVALID_ARGUMENT "input of N bytes exceeds 65536";
//              RESOURCE_EXHAUSTED "input queue full; the child is not
//              reading"; FAILED_PRECONDITION "host: child has exited".
//              OK once queued (not yet written); written unchanged
#ifndef CORVANE_SESSION_HOST_CONTROL_H_
#define CORVANE_SESSION_HOST_CONTROL_H_

#include <cstddef>
#include <memory>

#include "core/internal/rpc/status.h"
#include "core/internal/session/host/host.h"
#include "core/internal/session/host/watch_sink.h"

namespace corvane::session::host {

inline constexpr size_t kMaxSendInput = 65536;
inline constexpr int kMaxSignal = 31;

class Control {
 public:
  explicit Control(Host& host) : host_(host) {}

  v1::InfoResponse Info();
  // Opens a stream on sink; the first message is offered before this
  // returns. After the host has shut down the sink is finished at once.
  WatchId Watch(std::shared_ptr<WatchSink> sink);
  // The sink can take messages again.
  void WatchReady(WatchId id);
  // The client went away; the sink is not called again.
  void WatchGone(WatchId id);
  rpc::Status Signal(const v1::SignalRequest& req);
  rpc::Status Release(const v1::ReleaseRequest& req);
  rpc::Status SendInput(const v1::SendInputRequest& req);

 private:
  Host& host_;
};

}  // namespace corvane::session::host

#endif  // CORVANE_SESSION_HOST_CONTROL_H_
