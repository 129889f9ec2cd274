// ConnWatch: a Server's connections from accept until they end, on the
// server's event loop, with one descriptor each.
//
// A connection is accepted from the peer-checking listener and waits, on the
// loop, for the 24 bytes of the HTTP/2 client preface (peeked, so gRPC still
// reads them); one that has not sent them within the handshake bound, or
// sends something else, is closed. Then the very descriptor goes to gRPC,
// which owns and closes it, and Hangups (hangups.h) reports its end.
//
// Where the kernel offers no AIO polls, a connection's end is watched in the
// watch's epoll set instead (once, for the hang-up only). The kernel drops
// that registration, report and all, when gRPC closes the file, so an end
// can go unseen there; a sweep then finds the connections whose descriptor
// number no longer names their socket. It runs when the limit is reached,
// before a connection would be refused, and when the server stops.
//
// At the limit (connections waiting for their preface count), new
// connections are closed at once with the warning "refusing connection".
//
// Internal to this package: used by Server.
#ifndef CORVANE_RPC_CONN_WATCH_H_
#define CORVANE_RPC_CONN_WATCH_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/errs/result.h"
#include "core/internal/log/logger.h"
#include "core/internal/loop/loop.h"
#include "core/internal/rpc/hangups.h"
#include "core/internal/sys/fd.h"
#include "core/internal/unixsock/peer.h"

namespace corvane::rpc {

// How many connections are open, and when one last opened or closed.
struct ConnectionState {
  int open = 0;
  std::chrono::steady_clock::time_point last_change;
};

class ConnWatch {
 public:
  struct Hooks {
    // Takes a connection that sent its preface; owns fd from then on.
    std::function<void(int fd)> hand;
    // A connection ended; its number.
    std::function<void(uint64_t number)> closed;
    // The count of open connections changed.
    std::function<void()> changed;
  };

  // Watches listener on loop, whose thread runs everything below except
  // Number and State, hooks included. limit is the most connections open at
  // once; handshake the time a connection has to send its preface.
  // Errors: "rpc: watch connections: <reason>".
  static errs::Result<std::unique_ptr<ConnWatch>> New(loop::Loop& loop, unixsock::PeerListener listener, int limit,
                                                      clock::Duration handshake, log::Logger logger, Hooks hooks);
  // Unwatches everything; connections not yet handed on are closed.
  ~ConnWatch();

  ConnWatch(const ConnWatch&) = delete;
  ConnWatch& operator=(const ConnWatch&) = delete;

  // Stops accepting (new clients are refused) and closes the connections
  // still waiting for their preface.
  void CloseListener();
  // Reports as ended every connection whose end was not seen, all of them
  // when all is set (the server has closed them).
  void Sweep(bool all);
  // Shuts down the socket of every connection handed on, both ways, so
  // that whatever gRPC has pending on it fails: a write into a client that
  // stopped reading then ends, and with it the call. gRPC still closes the
  // descriptors.
  void ShutDownHanded();

  // From any thread: the number of the connection gRPC serves on fd, 0 when
  // none; and the count.
  uint64_t Number(int fd) const;
  ConnectionState State() const;

 private:
  struct Conn {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    bool handed = false;
    loop::TimerId timer = 0;  // the handshake bound, while not handed
  };

  ConnWatch(loop::Loop& loop, unixsock::PeerListener listener, int limit, clock::Duration handshake,
            log::Logger logger, Hooks hooks);
  void Accept();
  void Pause();
  void Admit(sys::Fd conn);
  void Peek(uint64_t number);
  void Ready();
  void Drop(uint64_t number);
  void Ended(const std::vector<uint64_t>& numbers);

  loop::Loop& loop_;
  unixsock::PeerListener listener_;
  const int limit_;
  const clock::Duration handshake_;
  log::Logger logger_;
  Hooks hooks_;
  sys::Fd epoll_;  // connections sending their preface, by number
  Hangups hangups_;
  bool listening_ = false;
  clock::Duration backoff_;

  mutable std::mutex mu_;
  uint64_t last_ = 0;                          // guarded by mu_
  std::map<uint64_t, Conn> conns_;             // guarded by mu_
  std::unordered_map<int, uint64_t> by_fd_;    // guarded by mu_
  ConnectionState state_;                      // guarded by mu_
};

}  // namespace corvane::rpc

#endif  // CORVANE_RPC_CONN_WATCH_H_
