// The places where the host hands its connections: the attach server
// (terminals on the .io socket) and the transport of the control service
// (the .ctl socket). Both run on the host's loop thread; the host has
// already checked that the peer runs as this user and made the connection
// non-blocking and close-on-exec.
//
//   h->SetAttachServer(std::make_unique<Terminals>(*h));
//   h->SetControlTransport(std::make_unique<ControlServer>(*h, logger));
//
// Without one, the host closes each connection on that socket at once.
#ifndef CORVANE_SESSION_HOST_SERVERS_H_
#define CORVANE_SESSION_HOST_SERVERS_H_

#include <cstdint>

#include "core/internal/loop/chunk.h"
#include "core/internal/sys/fd.h"

namespace corvane::session::host {

class AttachServer {
 public:
  virtual ~AttachServer() = default;
  // A new connection on .io, now the server's.
  virtual void Serve(sys::Fd conn) = 0;
  // A piece of the program's output, routed: what every terminal but the
  // active one gets and what the active one gets (one chunk when alike).
  // The virtual terminal has it already, so a replay made now shows it.
  virtual void Forward(const loop::Chunk& broadcast, const loop::Chunk& active) = 0;
  // Whether a terminal is attached and active (any attached one is).
  virtual bool HasActive() const = 0;
  // The program's end has been processed: exit frames, then the attaches go.
  virtual void Exit(int32_t code) = 0;
  // The host shuts down: every attach goes. Called once.
  virtual void Shutdown() = 0;
};

class ControlTransport {
 public:
  virtual ~ControlTransport() = default;
  // A new connection on .ctl, now the transport's.
  virtual void Serve(sys::Fd conn) = 0;
  // The host shuts down, after every Watch stream has been finished and
  // everything else of the session has stopped: end the open calls and
  // connections. Not called from a loop callback, so it may run the loop
  // until they are gone. Called once, last.
  virtual void Shutdown() = 0;
};

}  // namespace corvane::session::host

#endif  // CORVANE_SESSION_HOST_SERVERS_H_
