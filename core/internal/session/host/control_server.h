// ControlServer: serves the session control service
// (corvane.session.v1.SessionControlService) on the host's .ctl
// connections, as gRPC over HTTP/2 on the host's own loop: no thread of
// its own and nothing that wakes while no call is open.
//
//   h->SetControlTransport(std::make_unique<host::ControlServer>(*h, logger));
//
// The answers and their status texts are Control's. A Watch stream takes
// messages while less than 64 KiB of it waits for the client; beyond that
// the host keeps them (64 at most) until the stream drains.
//
// At shutdown open calls get 2 s to end; then they end with UNAVAILABLE
// and the connections close.
#ifndef CORVANE_SESSION_HOST_CONTROL_SERVER_H_
#define CORVANE_SESSION_HOST_CONTROL_SERVER_H_

#include "core/internal/h2rpc/server.h"
#include "core/internal/log/logger.h"
#include "core/internal/session/host/control.h"
#include "core/internal/session/host/host.h"
#include "core/internal/session/host/servers.h"
#include "core/internal/sys/fd.h"

namespace corvane::session::host {

class ControlServer : public ControlTransport {
 public:
  // host must outlive the server; the server lives on host's loop.
  ControlServer(Host& host, log::Logger logger);

  void Serve(sys::Fd conn) override;
  // Runs the host's loop until the connections have closed (2 s at most).
  // The caller is not inside a loop callback.
  void Shutdown() override;

 private:
  Host& host_;
  Control control_;
  log::Logger log_;
  h2rpc::Server server_;
};

}  // namespace corvane::session::host

#endif  // CORVANE_SESSION_HOST_CONTROL_SERVER_H_
