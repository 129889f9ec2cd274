// Call: the server's side of one call in progress, handed to the handler
// of its method. A unary method Replies (or Finishes with an error); a
// server-streaming method Sends any number of messages and then Finishes.
//
//   server.Handle("/pkg.Svc/Watch", [&](std::string_view req, h2rpc::Call call) {
//     call.OnCancel([&] { watchers.erase(id); });
//     call.Send(first.SerializeAsString());
//     watchers[id] = std::move(call);
//   });
//
// A Call is a handle: copies refer to the same call, and a handle stays
// safe to use after the call ended or its connection closed (it then does
// nothing). Everything here belongs to the server's loop thread; the
// handler may answer at once or on a later turn.
#ifndef CORVANE_H2RPC_CALL_H_
#define CORVANE_H2RPC_CALL_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/internal/h2rpc/status.h"

namespace corvane::h2rpc {

struct CallState;

class Call {
 public:
  // A call that has ended already.
  Call() = default;
  explicit Call(std::shared_ptr<CallState> state) : state_(std::move(state)) {}

  // Queues message for the client; false, sending nothing, once the call
  // has ended. Never refused for want of room: watch Pending.
  bool Send(std::string_view message);
  // Ends the call with status (after the messages already queued); nothing
  // once the call has ended.
  void Finish(Status status = {});
  // Finish, dropping the messages still queued (one already begun goes out
  // whole, keeping the stream sound): for a client that stopped reading.
  void FinishNow(Status status);
  // Send(message), then Finish with OK: the answer of a unary call.
  void Reply(std::string_view message);

  // Called once, on a later loop turn, when the call ends without Finish:
  // the client cancelled it or went away, its deadline passed (the client
  // is told DEADLINE_EXCEEDED "Deadline Exceeded"), or the server's
  // shutdown ran out of grace.
  void OnCancel(std::function<void()> f);
  // Bytes Sent that the connection has not taken yet: they wait for the
  // client's flow-control window and the socket. A client that stops
  // reading makes this grow without end; the owner decides when to give up.
  size_t Pending() const;
  // Called whenever Pending falls back to zero.
  void OnDrain(std::function<void()> f);

  // Whether the call has ended (finished, cancelled, or never begun).
  bool Ended() const;
  // The method's path, "/<service>/<method>".
  const std::string& Method() const;

 private:
  std::shared_ptr<CallState> state_;
};

}  // namespace corvane::h2rpc

#endif  // CORVANE_H2RPC_CALL_H_
