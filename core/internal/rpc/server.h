// Server: a gRPC server that serves only connections accepted through a
// unixsock::PeerListener.
//
// gRPC's own "unix:" listener would unlink a live daemon's socket and cannot
// check peers, so the gRPC server here has no listening port at all: an
// accept loop of our own takes each connection from the peer-checking
// listener and hands the descriptor to gRPC.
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
// connections still open and can report each one's end.
#ifndef CORVANE_RPC_SERVER_H_
#define CORVANE_RPC_SERVER_H_

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/errs/error.h"
#include "core/internal/log/logger.h"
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
  // Called with a connection's number once the connection has ended, from a
  // thread of the server's own; it must not call Stop.
  void OnConnectionClosed(std::function<void(uint64_t)> closed);

  // Builds the gRPC server and starts accepting from listener on a thread of
  // the server's own. Fails when gRPC cannot build the server, or when called
  // twice.
  errs::Error Start(unixsock::PeerListener listener);

  // The number of the connection that ctx's call arrived on; 0 when the call
  // did not come through this server's accept loop.
  uint64_t Connection(const grpc::ServerContextBase& ctx) const;

  // The connections accepted and not yet ended, and when that number last
  // changed (the server's creation, before the first).
  ConnectionState Connections() const;

  // Stops accepting (new clients are refused), then shuts gRPC down: calls
  // still running after grace are cancelled. Returns once every handler has
  // returned, so handlers must watch for cancellation, and Stop must never
  // be called from one. Later calls do nothing.
  void Stop(clock::Duration grace);

 private:
  struct Conn {
    uint64_t number;
    dev_t dev;
    ino_t ino;
  };

  void AcceptLoop();
  void Closed(uint64_t number);
  // Waits for d unless Stop begins; false when it did.
  bool Pause(clock::Duration d);

  log::Logger logger_;
  std::vector<grpc::Service*> services_;
  int max_receive_message_size_ = -1;
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors_;
  std::vector<std::function<void(grpc::ServerBuilder&)>> configure_;

  std::unique_ptr<grpc::Server> server_;
  unixsock::PeerListener listener_;
  std::thread accept_thread_;

  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;  // guarded by mu_
  uint64_t last_ = 0;      // guarded by mu_
  // By descriptor: gRPC names a connection's peer "fd:N", and N is reused
  // once gRPC closes it, so the socket's inode tells the connections apart.
  std::unordered_map<int, Conn> conns_;  // guarded by mu_

  std::function<void(uint64_t)> on_closed_;
  // Last: its thread calls back into the members above until it is gone.
  ConnWatch watch_{[this](uint64_t number) { Closed(number); }};
};

}  // namespace corvane::rpc

#endif  // CORVANE_RPC_SERVER_H_
