// Server: a gRPC server that serves only connections accepted through a
// unixsock::PeerListener.
//
// gRPC's own "unix:" listener would unlink a live daemon's socket and cannot
// check peers, so the gRPC server here has no listening port at all: one
// thread of the server's own runs an event loop that takes each connection
// from the peer-checking listener, waits for its HTTP/2 preface, hands the
// descriptor to gRPC and notices its end (conn_watch.h).
//
//   rpc::Server server(logger);
//   SystemImpl system(&server);          // handlers may ask server.Connection(ctx)
//   server.RegisterService(&system);
//   server.SetMaxReceiveMessageSize(20971520);
//   if (auto err = server.Start(std::move(peers))) return err;
//   ...
//   server.Stop(std::chrono::seconds(5));   // from the main thread, never a handler
//
// Every accepted connection gets a number, 1, 2, 3 ... for the life of the
// server; every call on it can read that number. The server also counts the
// connections still open and can report each one's end. It holds at most a
// limit of them (derived from RLIMIT_NOFILE, so the process's own files
// keep working) and refuses more; one that does not send its preface
// within the handshake time is closed.
#ifndef CORVANE_RPC_SERVER_H_
#define CORVANE_RPC_SERVER_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/errs/error.h"
#include "core/internal/log/logger.h"
#include "core/internal/loop/loop.h"
#include "core/internal/rpc/conn_watch.h"
#include "core/internal/unixsock/peer.h"

namespace grpc {
class Server;
class ServerBuilder;
class ServerContextBase;
class Service;
namespace experimental {
class ServerInterceptorFactoryInterface;
}  // namespace experimental
}  // namespace grpc

namespace corvane::rpc {

// Descriptors left to the process's own files when the connection limit
// comes from RLIMIT_NOFILE.
inline constexpr int kReservedFiles = 256;

// How long a new connection has to send its HTTP/2 preface.
inline constexpr clock::Duration kHandshakeTimeout = std::chrono::seconds(10);

// The most connections for a process allowed nofile descriptors: all but
// kReservedFiles, and at most half of them.
int ConnectionLimit(uint64_t nofile);

class Server {
 public:
  explicit Server(log::Logger logger = log::Default());
  // Stops with no grace period if still running.
  ~Server();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Set-up, before Start. Services are not owned and must outlive the server.
  void RegisterService(grpc::Service* service);
  // Largest message a call may receive; gRPC's default (4 MiB) when unset.
  void SetMaxReceiveMessageSize(int bytes);
  // Interceptors run in the order added.
  void AddInterceptor(std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> factory);
  // Anything else the builder offers (generic services, reflection), applied
  // last, in the order given.
  void Configure(std::function<void(grpc::ServerBuilder&)> configure);
  // Called with a connection's number once the connection has ended, from
  // the server's thread; it must not call Stop, nor block.
  void OnConnectionClosed(std::function<void(uint64_t)> closed);
  // Called whenever the number of open connections changes, from the
  // server's thread; it must not call Stop, nor block.
  void OnConnectionsChanged(std::function<void()> changed);
  // The most connections open at once; by default ConnectionLimit of the
  // soft RLIMIT_NOFILE at Start.
  void SetConnectionLimit(int limit);
  // How long a connection has to send its preface; kHandshakeTimeout by
  // default.
  void SetHandshakeTimeout(clock::Duration timeout);

  // Builds the gRPC server and starts accepting from listener on a thread of
  // the server's own. Fails when gRPC cannot build the server, the thread
  // cannot start, or when called twice.
  errs::Error Start(unixsock::PeerListener listener);

  // The number of the connection that ctx's call arrived on; 0 when the call
  // did not come through this server's accept loop.
  uint64_t Connection(const grpc::ServerContextBase& ctx) const;

  // The connections accepted and not yet ended, and when that number last
  // changed (the server's creation, before the first).
  ConnectionState Connections() const;

  // Stops accepting (new clients are refused), then shuts gRPC down: calls
  // still running after grace are cancelled, and a moment later every
  // connection still open is shut down, so that no client, even one that
  // stopped reading, holds the stop up. Returns once every handler has
  // returned, so handlers must watch for cancellation, and Stop must never
  // be called from one. Every connection has been reported ended by then.
  // Later calls do nothing.
  void Stop(clock::Duration grace);

 private:
  // Runs f on the loop's thread and waits for it.
  void OnLoop(const std::function<void()>& f);

  log::Logger logger_;
  std::vector<grpc::Service*> services_;
  int max_receive_message_size_ = -1;
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors_;
  std::vector<std::function<void(grpc::ServerBuilder&)>> configure_;

  std::function<void(uint64_t)> on_closed_;
  std::function<void()> on_changed_;
  int limit_ = 0;  // 0: from RLIMIT_NOFILE
  clock::Duration handshake_ = kHandshakeTimeout;
  const std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();

  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<loop::Loop> loop_;
  std::unique_ptr<ConnWatch> watch_;  // set by Start, kept until the end
  std::thread thread_;                // runs loop_

  std::mutex mu_;
  bool stopping_ = false;  // guarded by mu_
};

}  // namespace corvane::rpc

#endif  // CORVANE_RPC_SERVER_H_
