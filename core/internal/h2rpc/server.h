// Server: gRPC's unary and server-streaming calls over HTTP/2 (libnghttp2)
// on a loop::Loop, for a process that must stay quiet while idle: no
// thread of its own, and no timer between calls (a call's deadline, a
// connection being closed and a shutdown's grace are the only ones).
//
//   h2rpc::Server server(*loop, logger);
//   server.Handle("/corvane.session.v1.SessionControlService/Info",
//                 [&](std::string_view req, h2rpc::Call call) { call.Reply(Info()); });
//   // The caller accepts, non-blocking, on the loop and checks the peer:
//   loop->Watch(listen_fd, loop::kReadable, [&](uint32_t) {
//     sys::Fd conn(accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
//     if (conn && unixsock::CheckPeer(conn.get()).ok()) server.Serve(std::move(conn));
//   });
//
// The server speaks what gRPC's clients send on a Unix socket: HTTP/2 with
// prior knowledge, one length-prefixed request message per call, responses
// without compression. A compressed request answers UNIMPLEMENTED, an
// unknown method UNIMPLEMENTED "unknown method <path>", a message over the
// limit RESOURCE_EXHAUSTED. grpc-timeout is honoured; a client's
// RST_STREAM or a closed connection cancels the call (Call::OnCancel).
// Client-streaming calls are not supported: a second request message ends
// the call with INTERNAL.
//
// Everything here belongs to the loop's thread. The loop must outlive the
// server; handlers run on the loop, never inside another handler's call.
#ifndef CORVANE_H2RPC_SERVER_H_
#define CORVANE_H2RPC_SERVER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/h2rpc/call.h"
#include "core/internal/log/logger.h"
#include "core/internal/loop/loop.h"
#include "core/internal/sys/fd.h"

namespace corvane::h2rpc {

struct Limits {
  // Largest request message taken.
  size_t max_message = 4 << 20;
  // Calls open at once on one connection; the client queues the others.
  uint32_t max_streams = 100;
};

class Conn;

class Server {
 public:
  // Receives the request message and the call to answer.
  using Handler = std::function<void(std::string_view request, Call call)>;

  Server(loop::Loop& loop, log::Logger logger, Limits limits = {});
  // Closes every connection at once; open calls are cancelled without
  // their OnCancel running.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves calls to path ("/<service>/<method>") with handler, replacing
  // any handler the path had.
  void Handle(std::string path, Handler handler);

  // Serves the connected stream socket conn until the client closes it.
  // The caller has accepted it and checked its peer. After Shutdown, conn
  // is closed at once.
  void Serve(sys::Fd conn);

  // Tells every client to open no more calls (GOAWAY) and, once a
  // connection's calls have ended, shuts its sending side and closes it when
  // the client does (a second at most), so that no answer is lost. Calls still open after grace end
  // with UNAVAILABLE "server shutting down" (their OnCancel runs) and the
  // connections close. done runs on the loop once no connection is left.
  void Shutdown(clock::Duration grace, std::function<void()> done);

  // Connections being served.
  size_t Connections() const { return conns_.size(); }

 private:
  friend class Conn;

  const Handler* Find(const std::string& path) const;
  // For Conn: destroys conn on a later turn.
  void Reap(Conn* conn);
  void ReapNow();
  void MaybeDone();

  loop::Loop& loop_;
  log::Logger logger_;
  Limits limits_;
  std::unordered_map<std::string, Handler> handlers_;
  std::unordered_map<Conn*, std::unique_ptr<Conn>> conns_;
  std::vector<Conn*> dead_;
  loop::TimerId reap_timer_ = 0;
  bool shutting_down_ = false;
  loop::TimerId grace_timer_ = 0;
  std::function<void()> done_;
};

}  // namespace corvane::h2rpc

#endif  // CORVANE_H2RPC_SERVER_H_
