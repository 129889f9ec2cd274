/*
 * Carries gRPC calls over one HTTP/2 socket. OnReadable passes bytes to Receive, where nghttp2's
 * callbacks fill a CallState per stream in calls_; once the request ends, EndRequest defers its
 * handler. Answers travel the other way: Send and Finish queue on the call, ReadBody hands the
 * queue to nghttp2 when asked, and Flush moves the resulting frames to the writer and runs
 * deferred callbacks. Submitting to nghttp2 only queues, so a Flush must follow. Close sets dead_,
 * ends the remaining calls and passes the connection to Reap.
 */
#include "core/internal/h2rpc/conn.h"

#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "core/internal/h2rpc/metadata.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::h2rpc {
namespace {

// Without the NO_COPY flags nghttp2 copies name and value on submit, so callers may pass views of
// local strings.
nghttp2_nv Header(std::string_view name, std::string_view value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

std::string_view View(const uint8_t* data, size_t len) { return {reinterpret_cast<const char*>(data), len}; }

// A deadline further away than this is no deadline (and would overflow
// the loop's clock).
constexpr clock::Duration kFarDeadline = std::chrono::hours(24 * 365);

const errs::Error ErrPeerClosed = errs::New("h2rpc: peer closed the connection");

// How long a finished connection waits for the peer to close its side.
constexpr auto kLinger = std::chrono::seconds(1);

}  // namespace

Conn::Conn(Server& server, sys::Fd fd) : server_(server), fd_(std::move(fd)), writer_(server.loop_, fd_.get()) {}

// A handler may still hold a CallState through its shared_ptr, so each one is marked over and
// loses its conn pointer before the connection goes. No on_cancel runs from here.
Conn::~Conn() {
  if (linger_ != 0) server_.loop_.Cancel(linger_);
  for (auto& [id, call] : calls_) {
    if (call->deadline != 0) server_.loop_.Cancel(call->deadline);
    call->deadline = 0;
    call->ended = call->closed = true;
    call->conn = nullptr;
  }
  // With dead_ set, Close has already unwatched the socket, or Start never got it watched.
  if (!dead_) server_.loop_.Unwatch(fd_.get());
  nghttp2_session_del(session_);
}

// Built once and shared by the sessions; the connection reaches each callback as the user data
// given to nghttp2_session_server_new.
nghttp2_session_callbacks* Conn::Callbacks() {
  static nghttp2_session_callbacks* callbacks = [] {
    nghttp2_session_callbacks* cb = nullptr;
    if (nghttp2_session_callbacks_new(&cb) != 0) std::abort();
    nghttp2_session_callbacks_set_on_begin_headers_callback(cb, OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(cb, OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, OnFrameRecv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, OnDataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, OnStreamClose);
    return cb;
  }();
  return callbacks;
}

void Conn::Start() {
  if (int rv = nghttp2_session_server_new(&session_, Callbacks(), this); rv != 0) {
    session_ = nullptr;
    dead_ = true;
    server_.Reap(this);
    return;
  }
  nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, server_.limits_.max_streams},
  };
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  writer_.OnError([this](const errs::Error& err) { Close(err); });
  // While the socket takes nothing, neither read (the peer would make us
  // answer) nor hand nghttp2's frames on: the calls' queues hold them.
  writer_.OnPressure([this](bool full) {
    if (dead_) return;
    (void)server_.loop_.Modify(fd_.get(), full ? 0 : loop::kReadable);
    // Flush stops while the writer is full, so it has to be started again when there is room.
    if (!full) Flush();
  });
  if (errs::Error err = server_.loop_.Watch(fd_.get(), loop::kReadable, [this](uint32_t) { OnReadable(); })) {
    dead_ = true;  // nothing watched: nothing to unwatch
    server_.logger_.Warn("h2rpc: serve connection", {{"err", err}});
    server_.Reap(this);
    return;
  }
  // Sends the SETTINGS frame that was only queued above.
  Flush();
}

void Conn::OnReadable() {
  char buf[16384];
  auto n = sys::ReadSome(fd_.get(), buf, sizeof buf);
  if (!n.ok()) {
    if (!errs::Is(n.error(), sys::ErrWouldBlock)) Close(errs::Wrap(n.error(), "read"));
    return;
  }
  if (*n == 0) {
    Close(ErrPeerClosed);
    return;
  }
  // Reading goes on while lingering because only a read of 0 bytes shows that the peer has closed.
  if (lingering_) return;  // what the peer sends now has no answer
  Receive(std::string_view(buf, *n));
}

// The nghttp2 callbacks run inside mem_recv and may add calls, answers and deferred handlers; the
// Flush after it sends and runs them.
void Conn::Receive(std::string_view bytes) {
  if (dead_) return;
  ssize_t rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Flush();  // a GOAWAY for a protocol error goes out before the close
  if (rv < 0) Close(errs::Errorf("http2: {}", nghttp2_strerror(static_cast<int>(rv))));
}

// Not recursive: a deferred callback that sends, or a Close from inside the loop, calls back in
// here and merely sets again_, and the outer call takes another round. The loop ends after a round
// that ran no callbacks and got no such request.
void Conn::Flush() {
  if (flushing_) {
    again_ = true;
    return;
  }
  flushing_ = true;
  do {
    again_ = false;
    while (!dead_ && !writer_.Full()) {
      const uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) {
        Close(errs::Errorf("http2: {}", nghttp2_strerror(static_cast<int>(n))));
        break;
      }
      if (n == 0) break;
      writer_.Write(View(data, static_cast<size_t>(n)));
    }
    if (!deferred_.empty()) {
      // The list is moved out first because a callback may Defer more, and growing the vector
      // would invalidate the iteration. This part runs even when dead_ is set, so that
      // cancellations still reach their calls.
      auto run = std::move(deferred_);
      deferred_.clear();
      for (auto& f : run) f();
      again_ = true;  // the callbacks may have sent
    }
  } while (again_);
  flushing_ = false;
  // Nothing is left to read or write, as after a GOAWAY whose last stream has closed. The writer
  // must be empty too, since shutting our side earlier would cut off buffered bytes.
  if (!dead_ && !nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_) &&
      writer_.Buffered() == 0) {
    Linger();
  }
}

void Conn::Linger() {
  // Closing a socket the peer still writes to would fail the peer's next
  // write (EPIPE) before it has read our last frames, and it would drop
  // the answers with the connection. So only our side is shut: the peer
  // reads everything, then end of stream, and closes.
  if (lingering_) return;
  lingering_ = true;
  if (shutdown(fd_.get(), SHUT_WR) != 0) {
    Close({});
    return;
  }
  linger_ = server_.loop_.After(kLinger, [this] {
    // Cleared first, as the timer has fired and Close would otherwise cancel a spent id.
    linger_ = 0;
    Close({});
  });
}

// Setting dead_ first turns a nested Close into a no-op. The calls are moved to a local map, so
// Lookup finds none of them from here on, and closed is set before Cancel so that nothing is
// submitted for them.
void Conn::Close(const errs::Error& why) {
  if (dead_) return;
  dead_ = true;
  if (linger_ != 0) server_.loop_.Cancel(linger_);
  linger_ = 0;
  if (!why.ok() && !errs::Is(why, ErrPeerClosed)) {
    server_.logger_.Debug("h2rpc: connection closed", {{"err", why}});
  }
  server_.loop_.Unwatch(fd_.get());
  auto calls = std::move(calls_);
  calls_.clear();
  for (auto& [id, call] : calls) {
    call->closed = true;
    Cancel(call, std::nullopt);
    call->conn = nullptr;
  }
  // Flush still uses this object afterwards, so Reap must not destroy it before Close returns.
  server_.Reap(this);
  Flush();  // the cancellations
}

// Null for a stream without a call. The returned shared_ptr keeps the call alive even if its entry
// is erased meanwhile.
std::shared_ptr<CallState> Conn::Lookup(int32_t stream_id) const {
  auto it = calls_.find(stream_id);
  return it == calls_.end() ? nullptr : it->second;
}

// Only the HEADERS that open a request create a call; request trailers have another category and
// are passed over.
int Conn::OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  auto* c = static_cast<Conn*>(self);
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  auto call = std::make_shared<CallState>(c->server_.limits_.max_message);
  call->conn = c;
  call->stream_id = frame->hd.stream_id;
  c->calls_[call->stream_id] = std::move(call);
  return 0;
}

int Conn::OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                   const uint8_t* value, size_t valuelen, uint8_t, void* self) {
  auto* c = static_cast<Conn*>(self);
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  auto call = c->Lookup(frame->hd.stream_id);
  if (!call) return 0;
  std::string_view n = View(name, namelen);
  std::string_view v = View(value, valuelen);
  // HTTP/2 field names are lowercase, so exact comparison is enough. The values are copied because
  // nghttp2's buffers do not outlast the callback; a repeated field keeps its last value.
  if (n == ":method") {
    call->method = v;
  } else if (n == ":path") {
    call->path = v;
  } else if (n == "content-type") {
    call->content_type = v;
  } else if (n == "grpc-timeout") {
    call->timeout = v;
  }
  return 0;
}

int Conn::OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  auto* c = static_cast<Conn*>(self);
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  auto call = c->Lookup(frame->hd.stream_id);
  if (!call) return 0;
  // One HEADERS frame may both open and end the request. StartCall has to come first, because
  // EndRequest ignores a call that has not started.
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) c->StartCall(call);
  if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) c->EndRequest(call);
  return 0;
}

int Conn::OnDataChunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t len, void* self) {
  auto* c = static_cast<Conn*>(self);
  auto call = c->Lookup(stream_id);
  if (!call || call->ended) return 0;  // a call that has failed reads no more
  // A bad chunk is answered at once, without waiting for the end of the request; Finish sets
  // ended, which also keeps EndRequest from deferring the handler.
  if (Status s = call->reader.Add(View(data, len)); !s.ok()) c->Finish(*call, std::move(s));
  return 0;
}

// Also runs for streams that completed normally; there ended is already set and Cancel does
// nothing. Setting closed first keeps Cancel from answering on a stream that is gone.
int Conn::OnStreamClose(nghttp2_session*, int32_t stream_id, uint32_t, void* self) {
  auto* c = static_cast<Conn*>(self);
  auto call = c->Lookup(stream_id);
  if (!call) return 0;
  c->calls_.erase(stream_id);
  call->closed = true;
  c->Cancel(call, std::nullopt);
  call->conn = nullptr;
  return 0;
}

void Conn::StartCall(const std::shared_ptr<CallState>& call) {
  call->started = true;
  if (call->method != "POST" || !call->content_type.starts_with("application/grpc")) {
    Finish(*call, {Code::kInternal, "grpc: not a gRPC request"});
    return;
  }
  if (server_.Find(call->path) == nullptr) {
    Finish(*call, {Code::kUnimplemented, "unknown method " + call->path});
    return;
  }
  if (call->timeout.empty()) return;
  auto timeout = ParseTimeout(call->timeout);
  // A timeout that does not parse, or of a year or more, leaves the call without a deadline.
  if (!timeout || *timeout >= kFarDeadline) return;
  // The timer holds the call weakly so that a long deadline does not keep a finished call in
  // memory.
  std::weak_ptr<CallState> weak = call;
  call->deadline = server_.loop_.After(*timeout, [this, weak] {
    auto call = weak.lock();
    if (!call) return;
    call->deadline = 0;
    Cancel(call, Status{Code::kDeadlineExceeded, "Deadline Exceeded"});
    // This runs from a timer, outside Receive, so the queued status would otherwise wait for some
    // later Flush.
    Flush();
  });
}

void Conn::EndRequest(const std::shared_ptr<CallState>& call) {
  if (call->ended || !call->started) return;
  if (Status s = call->reader.Finish(); !s.ok()) {
    Finish(*call, std::move(s));
    return;
  }
  Server* server = &server_;
  Defer([server, call] {
    const Server::Handler* handler = server->Find(call->path);
    // The call may have been cancelled between the Defer and this run, for instance by a stream
    // reset in the same read.
    if (call->ended || handler == nullptr) return;
    (*handler)(call->reader.message(), Call(call));
  });
}

// Opens the answer, once per call. With a body, ReadBody supplies the data and later the trailers;
// without one, call.end must already be set.
void Conn::Respond(CallState& call, bool with_body) {
  call.responded = true;
  if (with_body) {
    nghttp2_nv headers[] = {Header(":status", "200"), Header("content-type", "application/grpc")};
    nghttp2_data_provider body{};
    body.read_callback = ReadBody;
    nghttp2_submit_response(session_, call.stream_id, headers, std::size(headers), &body);
    return;
  }
  // Trailers-only: the status in the one HEADERS frame that ends the stream.
  std::string code = std::to_string(static_cast<int>(call.end->code));
  std::string message = PercentEncode(call.end->message);
  nghttp2_nv headers[] = {Header(":status", "200"), Header("content-type", "application/grpc"),
                          Header("grpc-status", code), Header("grpc-message", message)};
  // grpc-message stands last so that a count of 3 leaves it out when empty.
  nghttp2_submit_response(session_, call.stream_id, headers, message.empty() ? 3 : 4, nullptr);
}

void Conn::SubmitTrailers(CallState& call) {
  std::string code = std::to_string(static_cast<int>(call.end->code));
  std::string message = PercentEncode(call.end->message);
  nghttp2_nv trailers[] = {Header("grpc-status", code), Header("grpc-message", message)};
  nghttp2_submit_trailer(session_, call.stream_id, trailers, message.empty() ? 1 : 2);
}

// Fills buf from the queue, across message borders. With frames of 8 and 12 bytes queued and
// length 10, it copies 8, pops that frame, copies 2 of the next, and leaves out_offset at 2 and
// pending at 10.
ssize_t Conn::ReadBody(nghttp2_session*, int32_t stream_id, uint8_t* buf, size_t length, uint32_t* flags,
                       nghttp2_data_source*, void* self) {
  auto* c = static_cast<Conn*>(self);
  auto call = c->Lookup(stream_id);
  if (!call) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    return 0;
  }
  size_t n = 0;
  while (n < length && !call->out.empty()) {
    const std::string& front = call->out.front();
    size_t k = std::min(length - n, front.size() - call->out_offset);
    std::memcpy(buf + n, front.data() + call->out_offset, k);
    n += k;
    call->out_offset += k;
    if (call->out_offset == front.size()) {
      call->out.pop_front();
      call->out_offset = 0;
    }
  }
  call->pending -= n;
  if (call->pending == 0) {
    if (n > 0 && call->on_drain) c->Defer([call] { if (call->on_drain && !call->closed) call->on_drain(); });
    // EOF ends the data, while NO_END_STREAM leaves the stream open for the trailers. With no
    // status yet and nothing copied, the stream is deferred until Send or Finish resumes it.
    if (call->end) {
      *flags |= NGHTTP2_DATA_FLAG_EOF | NGHTTP2_DATA_FLAG_NO_END_STREAM;
      c->SubmitTrailers(*call);
    } else if (n == 0) {
      return NGHTTP2_ERR_DEFERRED;
    }
  }
  return static_cast<ssize_t>(n);
}

void Conn::Send(CallState& call, std::string_view message) {
  call.out.push_back(Frame(message));
  call.pending += call.out.back().size();
  if (!call.responded) {
    Respond(call, true);
  } else {
    // Wakes a stream that ReadBody deferred. If it was not deferred, the call fails without
    // effect, and nghttp2 will ask for more data anyway.
    nghttp2_session_resume_data(session_, call.stream_id);
  }
}

// The first status wins; later ones are dropped. Queued messages still go out before it, since
// ReadBody submits the trailers only when pending reaches 0.
void Conn::Finish(CallState& call, Status status) {
  if (call.ended) return;
  call.ended = true;
  if (call.deadline != 0) server_.loop_.Cancel(call.deadline);
  call.deadline = 0;
  if (call.closed) return;
  call.end = std::move(status);
  if (!call.responded) {
    Respond(call, call.Pending() > 0);
  } else {
    nghttp2_session_resume_data(session_, call.stream_id);
  }
}

void CallState::Discard() {
  // A front message already partly taken must stay, or the peer would get a truncated frame. With
  // three 10-byte frames and out_offset 4, pending falls from 26 to 6; with out_offset 0
  // everything goes.
  while (out.size() > (out_offset > 0 ? 1 : 0)) {
    pending -= out.back().size();
    out.pop_back();
  }
}

// Ends a call from outside its handler. A given status goes to the peer if the stream still
// exists; otherwise the call is only marked ended. The ended check means on_cancel is deferred at
// most once, and not for a call that had already finished.
void Conn::Cancel(const std::shared_ptr<CallState>& call, std::optional<Status> tell) {
  if (call->ended) return;
  if (tell && !call->closed) {
    Finish(*call, std::move(*tell));
  } else {
    call->ended = true;
    if (call->deadline != 0) server_.loop_.Cancel(call->deadline);
    call->deadline = 0;
  }
  if (call->on_cancel) Defer([call] { call->on_cancel(); });
}

// The last stream id tells the peer which requests were taken up. Open calls continue, and when
// they are done Flush finds nghttp2 idle and lingers.
void Conn::GoAway() {
  if (dead_) return;
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                        NGHTTP2_NO_ERROR, nullptr, 0);
  Flush();
}

void Conn::Abort(const Status& status) {
  auto calls = calls_;
  for (auto& [id, call] : calls) Cancel(call, status);
  // Must precede Close, after which no more frames are taken from nghttp2.
  Flush();
  Close({});
}

}  // namespace corvane::h2rpc
