// Client: gRPC's unary calls over HTTP/2 (libnghttp2) on one Unix socket,
// blocking and without threads, for a short-lived program that makes a
// few calls and exits.
//
//   h2rpc::Client client("/run/user/1000/orvik/orvikd.sock");
//   h2rpc::CallOptions options{ctx, std::chrono::steady_clock::now() + 30s};
//   std::string reply;
//   h2rpc::Status s = client.Call("/corvane.v1.SystemService/Hello", req.SerializeAsString(), &reply, options);
//
// The connection is made by the first call and kept for the next ones; a
// call after the server went away connects again. A socket that is absent
// or refuses answers UNAVAILABLE. While a call waits, it wakes for the
// socket, for its options' context ending (CANCELLED "Cancelled", or
// DEADLINE_EXCEEDED when the context's deadline passed) and for its own
// deadline (DEADLINE_EXCEEDED "Deadline Exceeded"); the stream is then
// reset and the connection stays usable. Calls from several threads take
// turns. CallAll sends several calls at once, so that the server works on
// them together and the caller waits one round trip instead of one each.
#ifndef CORVANE_H2RPC_CLIENT_H_
#define CORVANE_H2RPC_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/internal/ctx/context.h"
#include "core/internal/h2rpc/status.h"

namespace corvane::h2rpc {

struct CallOptions {
  // Ends the call early when it ends.
  ctx::Context ctx;
  // Sent as grpc-timeout, and the call ends there.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct ClientLimits {
  // Largest response message taken: RESOURCE_EXHAUSTED above it.
  size_t max_message = 4 << 20;
};

class Client {
 public:
  explicit Client(std::string socket_path, ClientLimits limits = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends request to path ("/<package>.<Service>/<Method>") and waits for
  // the answer; *response receives its message when the status is OK. A
  // failed call's status carries grpc-message percent-decoded and the
  // bytes of grpc-status-details-bin in details.
  Status Call(std::string_view path, std::string_view request, std::string* response, const CallOptions& options);

  // One call of CallAll: what Call takes, and the status it returns.
  struct Unary {
    std::string_view path;
    std::string_view request;
    std::string* response = nullptr;
    Status status{};
  };

  // Starts every call on the connection before waiting for any, then waits
  // until all have ended; each gets the status Call would give it. The
  // options' context and deadline end every call still waiting.
  void CallAll(std::span<Unary> calls, const CallOptions& options);

  // The socket's path, as given.
  const std::string& socket_path() const { return path_; }

 private:
  struct Connection;

  std::string path_;
  ClientLimits limits_;
  std::mutex mu_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace corvane::h2rpc

#endif  // CORVANE_H2RPC_CLIENT_H_
