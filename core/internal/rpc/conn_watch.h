// ConnWatch: notices when the connections a Server handed to gRPC end.
//
// gRPC owns an accepted descriptor and never says when it closes it. Before
// closing, gRPC shuts the socket down for both directions, and a client that
// goes away closes its end; either way a second descriptor of the same
// socket reports a hang-up. The watch keeps such a duplicate of every
// connection, polls them on a thread of its own and drops each once it
// hangs up.
//
// Internal to this package: used by Server.
#ifndef CORVANE_RPC_CONN_WATCH_H_
#define CORVANE_RPC_CONN_WATCH_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/internal/errs/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/wakeup.h"

namespace corvane::rpc {

// How many connections are open, and when one last opened or closed.
struct ConnectionState {
  int open = 0;
  std::chrono::steady_clock::time_point last_change;
};

class ConnWatch {
 public:
  // closed runs on the watch's thread with the number of each connection
  // that ended, without the watch's lock held.
  explicit ConnWatch(std::function<void(uint64_t)> closed);
  // Stops the thread; connections still open are forgotten unreported.
  ~ConnWatch();

  ConnWatch(const ConnWatch&) = delete;
  ConnWatch& operator=(const ConnWatch&) = delete;

  // Counts conn as open from now on and watches a duplicate of it. Call
  // before the descriptor is handed on. Fails, counting nothing, when the
  // descriptor cannot be duplicated.
  errs::Error Add(int conn, uint64_t number);

  ConnectionState State() const;

 private:
  void Loop();
  void Wake();

  const std::function<void(uint64_t)> closed_;
  sys::Wakeup wake_;  // the set of connections changed, or stop

  mutable std::mutex mu_;
  std::map<uint64_t, sys::Fd> conns_;  // by number; guarded by mu_
  ConnectionState state_;              // guarded by mu_
  bool stopping_ = false;              // guarded by mu_
  std::thread thread_;
};

}  // namespace corvane::rpc

#endif  // CORVANE_RPC_CONN_WATCH_H_
