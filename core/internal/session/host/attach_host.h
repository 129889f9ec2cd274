// AttachHost: the little of the session an attach server may touch: the
// loop, the size, input and the replay. The host implements it and hands
// itself to the server it is given (servers.h); the server keeps the
// reference, which the host outlives.
//
//   h->SetAttachServer(std::make_unique<host::Terminals>(*h));
//
// Every call runs on the host's loop thread.
#ifndef CORVANE_SESSION_HOST_ATTACH_HOST_H_
#define CORVANE_SESSION_HOST_ATTACH_HOST_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/internal/log/logger.h"
#include "core/internal/loop/loop.h"

namespace corvane::session::host {

class AttachHost {
 public:
  virtual ~AttachHost() = default;
  // The loop the attach connections and their timers run on.
  virtual loop::Loop& loop() = 0;
  // The session's logger.
  virtual const log::Logger& AttachLog() const = 0;

  // Gives the session the active terminal's size: the pseudo-terminal, the
  // virtual terminal and the reported size. Nothing for a zero or
  // unchanged size or before the pseudo-terminal is open; a failure is
  // logged and leaves the size as it was.
  virtual void Resize(uint16_t cols, uint16_t rows) = 0;
  // Whether n typed bytes fit the program's input queue now.
  virtual bool InputRoom(size_t n) const = 0;
  // Queues bytes typed on the active terminal for the program; they may
  // answer queries the terminal owes. The caller checked InputRoom.
  virtual void Type(std::string_view bytes) = 0;
  // Called each time the program's input queue has drained; empty: none.
  virtual void OnInputDrained(std::function<void()> f) = 0;
  // The screen as a replay for a newly registered terminal, handed to
  // piece in order as it is drawn, each piece at most stream::MaxPayload
  // bytes; no piece before the virtual terminal exists, for an empty
  // screen, or when it cannot be drawn (logged).
  virtual void Replay(const std::function<void(std::string piece)>& piece) = 0;
  // The program's exit code once its end has been processed.
  virtual std::optional<int32_t> ExitCode() const = 0;

  // A terminal registered: a start waiting for one runs now.
  virtual void StartPending() = 0;
  // The count of registered terminals, each time it may have changed.
  virtual void SetAttaches(uint32_t count) = 0;
  // The active terminal went: the replies held for its answers go now.
  virtual void ActiveGone() = 0;
};

}  // namespace corvane::session::host

#endif  // CORVANE_SESSION_HOST_ATTACH_HOST_H_
