// Internal to h2rpc: one HTTP/2 connection of a Server and the state of its
// calls. The connection reads its socket on the server's loop, hands the
// bytes to nghttp2, and runs handlers and call callbacks only once nghttp2
// has returned (deferred), so that user code never runs inside nghttp2.
#ifndef CORVANE_H2RPC_CONN_H_
#define CORVANE_H2RPC_CONN_H_

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/h2rpc/call.h"
#include "core/internal/h2rpc/message.h"
#include "core/internal/h2rpc/server.h"
#include "core/internal/loop/writer.h"

namespace corvane::h2rpc {

// One call: its request as it arrives, and its answer waiting for the peer.
struct CallState {
  Conn* conn = nullptr;  // null once the call is over for the connection
  int32_t stream_id = 0;

  // The request.
  std::string method;
  std::string path;
  std::string content_type;
  std::string timeout;
  RequestReader reader;
  bool started = false;  // headers checked

  // The answer.
  bool ended = false;          // finished or cancelled: no more from the handler
  bool responded = false;      // response headers submitted
  bool closed = false;         // the stream is gone
  std::optional<Status> end;   // the status to send once out is empty
  std::deque<std::string> out;  // framed messages not yet taken by nghttp2
  size_t out_offset = 0;        // of out.front() already taken
  size_t pending = 0;
  loop::TimerId deadline = 0;
  std::function<void()> on_cancel;
  std::function<void()> on_drain;

  explicit CallState(size_t limit) : reader(limit) {}
  size_t Pending() const { return pending; }
  // Drops the messages not yet begun.
  void Discard();
};

class Conn {
 public:
  Conn(Server& server, sys::Fd fd);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Sets up the session and starts reading; on failure the connection is
  // already being reaped.
  void Start();
  // For Call: queue, then Flush.
  void Send(CallState& call, std::string_view message);
  void Finish(CallState& call, Status status);
  // Hands what nghttp2 has to send to the writer and runs the callbacks
  // deferred until nghttp2 is not on the stack.
  void Flush();

  // For Server's shutdown: no new calls, then end the open ones.
  void GoAway();
  void Abort(const Status& status);

 private:
  static nghttp2_session_callbacks* Callbacks();
  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t flags, void* self);
  static int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int OnDataChunk(nghttp2_session*, uint8_t flags, int32_t stream_id, const uint8_t* data, size_t len,
                         void* self);
  static int OnStreamClose(nghttp2_session*, int32_t stream_id, uint32_t error_code, void* self);
  static ssize_t ReadBody(nghttp2_session*, int32_t stream_id, uint8_t* buf, size_t length, uint32_t* flags,
                          nghttp2_data_source* source, void* self);

  std::shared_ptr<CallState> Lookup(int32_t stream_id) const;
  void StartCall(const std::shared_ptr<CallState>& call);
  void EndRequest(const std::shared_ptr<CallState>& call);
  void Respond(CallState& call, bool with_body);
  void SubmitTrailers(CallState& call);
  void Cancel(const std::shared_ptr<CallState>& call, std::optional<Status> tell);
  void Defer(std::function<void()> f) { deferred_.push_back(std::move(f)); }

  void OnReadable();
  void Receive(std::string_view bytes);
  void Close(const errs::Error& why);
  void Linger();

  Server& server_;
  sys::Fd fd_;
  loop::Writer writer_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, std::shared_ptr<CallState>> calls_;
  std::vector<std::function<void()>> deferred_;
  bool flushing_ = false;
  bool again_ = false;
  bool dead_ = false;
  bool lingering_ = false;     // our side shut; waiting for the peer's close
  loop::TimerId linger_ = 0;
};

}  // namespace corvane::h2rpc

#endif  // CORVANE_H2RPC_CONN_H_
