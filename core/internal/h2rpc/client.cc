/*
 * Runs gRPC unary calls over one HTTP/2 connection on a Unix socket, from a single blocking poll
 * loop. CallAll does the work, and Call wraps it with one entry. It reuses or opens the
 * Connection, submits a stream per call, then alternates between flushing nghttp2's output and
 * reading the socket, while the nghttp2 callbacks fill the Stream objects that the loop inspects.
 * Those Streams are locals of CallAll and the connection merely borrows pointers to them, so an
 * exit after the submits must clear that list or drop the connection.
 */
#include "core/internal/h2rpc/client.h"

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/internal/h2rpc/message.h"
#include "core/internal/h2rpc/metadata.h"
#include "core/internal/sys/error.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"
#include "core/internal/unixsock/dial.h"

namespace corvane::h2rpc {
namespace {

// Flow-control windows we open to the server, so that a large answer
// is not held up by WINDOW_UPDATE round trips.
constexpr int32_t kWindow = 16 << 20;

// The result points into name and value without owning them. As no NO_COPY flag is set, nghttp2
// copies both on submit, so they need to live just until then. The const_casts serve the C
// struct's types.
nghttp2_nv Header(std::string_view name, std::string_view value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

std::string_view View(const uint8_t* data, size_t len) { return {reinterpret_cast<const char*>(data), len}; }

Status Unavailable(std::string message) { return {Code::kUnavailable, std::move(message)}; }

// The code gRPC gives an answer without grpc-status, from its HTTP status.
Code FromHttpStatus(std::string_view status) {
  if (status == "400") return Code::kInternal;
  if (status == "401") return Code::kUnauthenticated;
  if (status == "403") return Code::kPermissionDenied;
  if (status == "404") return Code::kUnimplemented;
  if (status == "429" || status == "502" || status == "503" || status == "504") return Code::kUnavailable;
  return Code::kUnknown;
}

// The code gRPC gives a stream the server reset.
Code FromResetCode(uint32_t error_code) {
  switch (error_code) {
    case NGHTTP2_REFUSED_STREAM: return Code::kUnavailable;
    case NGHTTP2_CANCEL: return Code::kCancelled;
    case NGHTTP2_ENHANCE_YOUR_CALM: return Code::kResourceExhausted;
    case NGHTTP2_INADEQUATE_SECURITY: return Code::kPermissionDenied;
    default: return Code::kInternal;
  }
}

// One call in progress on the connection.
struct Stream {
  int32_t id = 0;
  // It refers to one of CallAll's framed strings, which must stay in place until the body is sent.
  std::string_view body;  // the framed request, as nghttp2 takes it
  size_t body_offset = 0;
  std::string http_status, grpc_status, grpc_message, grpc_details;
  std::string received;  // the response body
  size_t limit = 0;
  std::optional<Status> failed;  // found by the client while receiving
  bool closed = false;
  uint32_t reset_code = NGHTTP2_NO_ERROR;

  // A stream the client has given up on counts as done at once, without waiting for nghttp2 to
  // close it.
  bool Done() const { return closed || failed.has_value(); }

  // The status of the finished call; *response gets its message.
  Status Result(std::string* response) const {
    // A failure the client found wins over whatever the server sent. Then come grpc-status, the
    // reset code and the HTTP status, so a server that sent its trailers and then reset the stream
    // still has its own status reported.
    if (failed) return *failed;
    if (!grpc_status.empty()) {
      Status s;
      int code = 0;
      for (char ch : grpc_status) {
        // The bound is tested before a digit is added: a code of 1000 may take one more digit and
        // reach at most 10009, and the digit after that is rejected, so the int cannot overflow.
        if (ch < '0' || ch > '9' || code > 1000) return {Code::kUnknown, "invalid grpc-status " + grpc_status};
        code = code * 10 + (ch - '0');
      }
      s.code = static_cast<Code>(code);
      s.message = PercentDecode(grpc_message);
      // Details that do not decode become empty, and the code and message still reach the caller.
      if (!grpc_details.empty()) s.details = DecodeBinaryHeader(grpc_details).value_or("");
      // An error returns before the body is looked at, so *response keeps what it held.
      if (!s.ok()) return s;
      if (received.size() < kPrefixSize) return {Code::kInternal, "Server sent no response message"};
      if (received[0] != 0) return {Code::kInternal, "Compressed response messages are not supported"};
      size_t length = 0;
      // The length is big-endian and follows the compression flag byte: 00 00 01 2C gives 0x12C,
      // or 300 bytes.
      for (size_t i = 1; i < kPrefixSize; ++i) length = length << 8 | static_cast<unsigned char>(received[i]);
      // Equality refuses a cut-off body as well as extra bytes after the first message, since a
      // unary answer holds exactly one.
      if (received.size() != kPrefixSize + length) return {Code::kInternal, "Malformed response message"};
      if (response != nullptr) response->assign(received, kPrefixSize, length);
      return s;
    }
    if (reset_code != NGHTTP2_NO_ERROR) {
      return {FromResetCode(reset_code), "Received RST_STREAM with error code " + std::to_string(reset_code)};
    }
    if (!http_status.empty() && http_status != "200") {
      return {FromHttpStatus(http_status), "Received http2 header with status: " + http_status};
    }
    return {Code::kInternal, "Server closed the stream without sending trailers"};
  }
};

}  // namespace

// One connection and the calls in progress on it.
struct Client::Connection {
  sys::Fd fd;
  nghttp2_session* session = nullptr;
  std::string out;  // bytes nghttp2 gave that the socket has not taken
  bool broken = false;
  std::vector<Stream*> streams;  // the calls in progress

  // nghttp2_session_del does nothing with null, which covers an Open that returns before the
  // session exists.
  ~Connection() { nghttp2_session_del(session); }

  // Returns null for a stream that CallAll has already let go; the callbacks then ignore its late
  // frames.
  Stream* Find(int32_t id) const {
    for (Stream* s : streams) {
      if (s->id == id) return s;
    }
    return nullptr;
  }

  static nghttp2_session_callbacks* Callbacks() {
    // Built on first use and shared by every later session, so it is not freed with a connection.
    static nghttp2_session_callbacks* callbacks = [] {
      nghttp2_session_callbacks* cb = nullptr;
      if (nghttp2_session_callbacks_new(&cb) != 0) std::abort();
      nghttp2_session_callbacks_set_on_header_callback(cb, OnHeader);
      nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, OnDataChunk);
      nghttp2_session_callbacks_set_on_stream_close_callback(cb, OnStreamClose);
      return cb;
    }();
    return callbacks;
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t, void* self) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    Stream* c = static_cast<Connection*>(self)->Find(frame->hd.stream_id);
    if (c == nullptr) return 0;
    std::string_view n = View(name, namelen);
    std::string_view v = View(value, valuelen);
    // Initial headers and trailers both arrive here as HEADERS frames, so an error answered with
    // headers alone and no body is read the same way.
    if (n == ":status") {
      c->http_status = v;
    } else if (n == "grpc-status") {
      c->grpc_status = v;
    } else if (n == "grpc-message") {
      c->grpc_message = v;
    } else if (n == "grpc-status-details-bin") {
      c->grpc_details = v;
    }
    return 0;
  }

  static int OnDataChunk(nghttp2_session* session, uint8_t, int32_t stream_id, const uint8_t* data, size_t len,
                         void* self) {
    Stream* c = static_cast<Connection*>(self)->Find(stream_id);
    // Chunks that were already on their way after a refusal are dropped, so received stops
    // growing.
    if (c == nullptr || c->failed) return 0;
    c->received.append(View(data, len));
    // Refuse an oversized message as soon as its prefix tells its size.
    if (c->received.size() >= kPrefixSize) {
      size_t length = 0;
      for (size_t i = 1; i < kPrefixSize; ++i) length = length << 8 | static_cast<unsigned char>(c->received[i]);
      if (length > c->limit) {
        c->failed = Status{Code::kResourceExhausted,
                           "Received message larger than max (" + std::to_string(length) + " vs. " +
                               std::to_string(c->limit) + ")"};
        // The reset is just queued here and leaves with the next Flush. Since failed is already
        // set, the close that follows does not change the result.
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_CANCEL);
      }
    }
    return 0;
  }

  static int OnStreamClose(nghttp2_session*, int32_t stream_id, uint32_t error_code, void* self) {
    Stream* c = static_cast<Connection*>(self)->Find(stream_id);
    if (c == nullptr) return 0;
    c->closed = true;
    c->reset_code = error_code;
    return 0;
  }

  // nghttp2 pulls the request through here, at most length bytes at a time. A body of 70005 bytes
  // taken in pieces of 16384 gives four full pieces and then 4469 bytes; EOF is flagged together
  // with that last piece and ends the client's side of the stream.
  static ssize_t ReadBody(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                          nghttp2_data_source* source, void*) {
    auto* c = static_cast<Stream*>(source->ptr);
    size_t n = std::min(length, c->body.size() - c->body_offset);
    std::memcpy(buf, c->body.data() + c->body_offset, n);
    c->body_offset += n;
    if (c->body_offset == c->body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  // Connects and queues the preface and SETTINGS.
  static std::unique_ptr<Connection> Open(const std::string& path, Status* status) {
    auto c = std::make_unique<Connection>();
    // A path that fills sun_path completely would leave no room for the terminating NUL, hence >=
    // and not >.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
      *status = Unavailable("socket path too long: " + path);
      return nullptr;
    }
    // A listener on this machine accepts or refuses at once.
    auto fd = unixsock::Dial(path, /*non_blocking=*/true);
    if (!fd.ok()) {
      int e = sys::ErrnoOf(fd.error());
      *status = Unavailable(e != 0 ? sys::Errno("connect to unix:" + path, e).message() : fd.error().message());
      return nullptr;
    }
    c->fd = std::move(*fd);
    // The session keeps c.get() as the user data of its callbacks. The unique_ptr may be moved,
    // but the Connection has to stay at this address while the session lives.
    if (nghttp2_session_client_new(&c->session, Callbacks(), c.get()) != 0) {
      c->session = nullptr;
      *status = {Code::kInternal, "cannot start an HTTP/2 session"};
      return nullptr;
    }
    nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(kWindow)},
    };
    nghttp2_submit_settings(c->session, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    // The SETTINGS entry above sizes each stream's window. The connection's shared window, stream
    // 0, is not touched by that setting and would stay at HTTP/2's default of 65,535 bytes for all
    // streams together.
    nghttp2_session_set_local_window_size(c->session, NGHTTP2_FLAG_NONE, 0, kWindow);
    return c;
  }

  // Moves what nghttp2 has to send to the socket, as far as it takes it.
  // Its frames are gathered first, so that the preface, the settings and a
  // call's headers and message leave in one write and reach the server
  // together.
  void Flush() {
    for (;;) {
      for (;;) {
        const uint8_t* data = nullptr;
        ssize_t n = nghttp2_session_mem_send(session, &data);
        if (n < 0) {
          broken = true;
          return;
        }
        if (n == 0) break;
        // nghttp2 may reuse its buffer at the next mem_send, so the bytes are copied before asking
        // for more.
        out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
      }
      if (out.empty()) return;
      // With MSG_NOSIGNAL a peer that has gone away gives EPIPE instead of a SIGPIPE that would
      // end the process.
      ssize_t w = sys::RetryEINTR([&] { return send(fd.get(), out.data(), out.size(), MSG_NOSIGNAL); });
      if (w < 0) {
        // On EAGAIN the bytes stay in out, and CallAll then polls for POLLOUT as well.
        if (errno != EAGAIN) broken = true;
        return;
      }
      out.erase(0, static_cast<size_t>(w));
      if (!out.empty()) return;
    }
  }

  // Reads what the socket holds and hands it to nghttp2; false at the end
  // of the connection or on a protocol error.
  bool Receive() {
    char buf[64 << 10];
    for (;;) {
      ssize_t n = sys::RetryEINTR([&] { return read(fd.get(), buf, sizeof buf); });
      if (n < 0) return errno == EAGAIN;
      if (n == 0) return false;
      if (nghttp2_session_mem_recv(session, reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n)) < 0) {
        return false;
      }
      // A short read suggests the socket is drained, which saves a read that would give EAGAIN.
      // Whatever comes later, the end of the connection included, wakes poll.
      if (static_cast<size_t>(n) < sizeof buf) return true;
    }
  }

  // Whether the connection can carry a new call: nothing read since the
  // last call ended the connection or told us to go away.
  bool Usable() {
    if (broken || !Receive()) return false;
    Flush();
    return !broken && nghttp2_session_want_read(session) && nghttp2_session_check_request_allowed(session);
  }
};

Client::Client(std::string socket_path, ClientLimits limits) : path_(std::move(socket_path)), limits_(limits) {}

Client::~Client() = default;

Status Client::Call(std::string_view path, std::string_view request, std::string* response,
                    const CallOptions& options) {
  Unary call{.path = path, .request = request, .response = response};
  CallAll(std::span<Unary>(&call, 1), options);
  // A member of a local is not moved implicitly on return, so the move avoids copying the status's
  // strings.
  return std::move(call.status);
}

void Client::CallAll(std::span<Unary> calls, const CallOptions& options) {
  // Held until all the calls have ended, so conn_ and its stream list serve one batch at a time.
  std::lock_guard lock(mu_);
  const ctx::Context& ctx = options.ctx;
  auto deadline = options.deadline;
  // Picks the status for calls cut short. The context's error counts only while the options'
  // deadline has not passed; once it has, the answer is DEADLINE_EXCEEDED even if the context was
  // cancelled too.
  auto ended = [&]() -> Status {
    if (errs::Error err = ctx.Err(); err && !(deadline && std::chrono::steady_clock::now() >= *deadline)) {
      if (errs::Is(err, ctx::ErrDeadlineExceeded)) return {Code::kDeadlineExceeded, "Deadline Exceeded"};
      return {Code::kCancelled, "Cancelled"};
    }
    return {Code::kDeadlineExceeded, "Deadline Exceeded"};
  };
  auto all = [&](const Status& status) {
    for (Unary& u : calls) u.status = status;
  };
  if (ctx.Done() || (deadline && std::chrono::steady_clock::now() >= *deadline)) return all(ended());

  // A connection that the server closed while idle is found here, before a stream is started on
  // it, and is replaced.
  if (conn_ && !conn_->Usable()) conn_.reset();
  if (!conn_) {
    Status status;
    conn_ = Connection::Open(path_, &status);
    if (!conn_) return all(status);
  }
  Connection& c = *conn_;

  // Both vectors get their final size now, because body, provider.source.ptr and the connection's
  // list point at their elements; growing either one later would leave those dangling.
  std::vector<std::string> framed(calls.size());
  std::vector<Stream> streams(calls.size());
  std::string timeout;
  if (deadline) timeout = FormatTimeout(*deadline - std::chrono::steady_clock::now());
  for (size_t i = 0; i < calls.size(); ++i) {
    framed[i] = Frame(calls[i].request);
    Stream& st = streams[i];
    st.body = framed[i];
    st.limit = limits_.max_message;
    std::vector<nghttp2_nv> headers = {
        Header(":method", "POST"),          Header(":scheme", "http"),
        Header(":path", calls[i].path),     Header(":authority", "localhost"),
        Header("content-type", "application/grpc"), Header("te", "trailers"),
    };
    if (deadline) headers.push_back(Header("grpc-timeout", timeout));
    nghttp2_data_provider provider{};
    // nghttp2 copies the provider but keeps this pointer, which ReadBody follows during later
    // flushes.
    provider.source.ptr = &st;
    provider.read_callback = Connection::ReadBody;
    st.id = nghttp2_submit_request(c.session, nullptr, headers.data(), headers.size(), &provider, nullptr);
    if (st.id < 0) {
      // Nothing submitted in this batch has been flushed yet, so dropping the connection discards
      // the calls before any of them is sent.
      conn_.reset();
      return all(Unavailable("cannot start a stream"));
    }
    c.streams.push_back(&st);
  }

  // Every call gets the result of its stream, or status while unfinished;
  // the connection forgets the streams.
  std::vector<bool> ended_early(calls.size(), false);
  auto finish = [&](const std::optional<Status>& unfinished) {
    for (size_t i = 0; i < calls.size(); ++i) {
      // Without a status all streams are done. With one, a stream keeps its own result only if it
      // ended before our reset: when the deadline hits one held and one answered call, the
      // answered one stays OK and the held one gets DEADLINE_EXCEEDED.
      if (!unfinished || (streams[i].Done() && !ended_early[i])) {
        calls[i].status = streams[i].Result(calls[i].response);
      } else {
        calls[i].status = *unfinished;
      }
    }
    if (conn_) conn_->streams.clear();
  };
  auto all_done = [&] {
    return std::all_of(streams.begin(), streams.end(), [](const Stream& st) { return st.Done(); });
  };
  int done_fd = -1;
  if (auto fd = ctx.DoneFd(); fd.ok()) done_fd = *fd;
  // Resets the unfinished streams and sends that before giving up on them.
  auto give_up = [&](Status status) {
    // Sending the reset closes the stream: remember which were ours.
    for (size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].Done()) continue;
      ended_early[i] = true;
      nghttp2_submit_rst_stream(c.session, NGHTTP2_FLAG_NONE, streams[i].id, NGHTTP2_CANCEL);
    }
    c.Flush();
    finish(status);
    // If the socket did not take everything, the resets may not have left, so the connection is
    // closed instead of being reused.
    if (c.broken || !c.out.empty()) conn_.reset();
  };
  for (;;) {
    // Comes first in each turn: it sends the requests, and later the window updates,
    // acknowledgements and resets that the last Receive gave rise to.
    c.Flush();
    if (c.broken) {
      conn_.reset();
      return all(Unavailable("Broken pipe"));
    }
    if (all_done()) {
      finish(std::nullopt);
      c.Flush();
      return;
    }
    int timeout_ms = -1;
    if (deadline) {
      // Rounded up, so that 0.3 ms left waits 1 ms. Rounding down would give poll a timeout of 0
      // and spin until the deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return give_up(ended());
      // A deadline too far away for an int is capped. When poll then times out early, no check
      // below fires and the next turn computes the rest anew.
      timeout_ms = static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
    }
    pollfd fds[2] = {{c.fd.get(), static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0},
                     {done_fd, POLLIN, 0}};
    // Without a done_fd poll gets just the first entry; the second keeps its initial revents of 0,
    // so the test below can still read it.
    int n = sys::RetryEINTR([&] { return poll(fds, done_fd >= 0 ? 2 : 1, timeout_ms); });
    if (n < 0) return give_up({Code::kInternal, "poll: " + std::string(std::strerror(errno))});
    if (fds[1].revents != 0 || ctx.Done()) return give_up(ended());
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !c.Receive()) {
      // The last answers can arrive together with the end of the connection, so the loop goes back
      // to its done check instead of reporting a closed socket.
      if (all_done()) continue;
      finish(Unavailable("Socket closed"));
      conn_.reset();
      return;
    }
  }
}

}  // namespace corvane::h2rpc
