/*
 * Runs the server end to end over a Unix socket, with gRPC's C++ client for ordinary calls and a
 * bare nghttp2 client for the rest. The fixture gives the loop a thread of its own: a test sets
 * limits and handlers, calls Start, then makes blocking calls from its own thread while the
 * handlers run on the loop. Promises, atomics and OnLoop carry results between the two threads. A
 * Call kept in a local lets a test look at a call, or end it, after its handler has returned.
 */
#include "core/internal/h2rpc/server.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/internal/h2rpc/message.h"
#include "core/internal/h2rpc/proto.h"
#include "core/internal/loop/loop.h"
#include "core/internal/sys/io.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"
#include "core/internal/unixsock/peer.h"
#include "corvane/session/v1/control.grpc.pb.h"

namespace corvane::h2rpc {
namespace {

namespace pb = corvane::session::v1;
using namespace std::chrono_literals;

std::string MethodPath(std::string_view method) {
  return "/corvane.session.v1.SessionControlService/" + std::string(method);
}

std::chrono::system_clock::time_point In(std::chrono::milliseconds d) { return std::chrono::system_clock::now() + d; }

// A server on its loop's own thread, listening where the test's gRPC
// clients connect. Handlers are registered before Start; anything else
// that touches the server goes through OnLoop.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto lp = loop::Loop::New();
    ASSERT_TRUE(lp.ok()) << lp.error();
    loop_ = std::move(*lp);
    path_ = dir_ / "s.ctl";
    // Strictly less, so that a terminating NUL still fits after the path in sun_path.
    ASSERT_LT(path_.size(), sizeof(sockaddr_un::sun_path));
  }

  void TearDown() override {
    // The loop is stopped from its own thread and joined first. After that no other thread uses
    // the loop or the server, so this one may unwatch the socket and destroy the server.
    if (thread_.joinable()) {
      loop_->Post([this] { loop_->Stop(); });
      thread_.join();
    }
    if (sock_) loop_->Unwatch(sock_.get());
    server_.reset();
  }

  Server& server() {
    // Built on first use and given a copy of limits_, so a test has to change limits_ before its
    // first call to server().
    if (!server_) server_ = std::make_unique<Server>(*loop_, log::Logger(), limits_);
    return *server_;
  }

  // Listens and runs the loop. The accept path is the one a host uses: a
  // non-blocking accept on the loop, the peer checked, then Serve.
  void Start() {
    // Creates the server for a test that registered no handler; the accept callback below uses
    // server_ directly.
    server();
    sock_ = sys::Fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(sock_);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The NUL is not copied: addr was zeroed, and SetUp made sure that a byte is left for it.
    std::memcpy(addr.sun_path, path_.c_str(), path_.size());
    ASSERT_EQ(bind(sock_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
    ASSERT_EQ(listen(sock_.get(), 128), 0);
    ASSERT_TRUE(loop_->Watch(sock_.get(), loop::kReadable, [this](uint32_t) {
      // One wakeup can stand for several waiting clients, so this accepts until accept4 has no
      // more to give. A connection whose peer is refused closes when conn leaves its scope.
      for (;;) {
        sys::Fd conn(accept4(sock_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!conn) return;
        if (unixsock::CheckPeer(conn.get()).ok()) server_->Serve(std::move(conn));
      }
    }).ok());
    thread_ = std::thread([this] { EXPECT_TRUE(loop_->Run().ok()); });
  }

  // Runs f on the loop's thread and waits for it.
  template <typename F>
  auto OnLoop(F f) -> decltype(f()) {
    // Don't call this on the loop's thread, where get() would block the very thread that has to
    // run the task, nor before Start, when nothing runs the loop. The task lives on this stack,
    // which the wait keeps in place while f runs.
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    loop_->Post([&task] { task(); });
    return result.get();
  }

  // A channel with a connection of its own.
  std::shared_ptr<grpc::Channel> NewChannel() {
    grpc::ChannelArguments args;
    // gRPC otherwise shares one connection among channels with the same target and arguments, and
    // tests that count connections would see too few.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return grpc::CreateCustomChannel("unix://" + path_, grpc::InsecureChannelCredentials(), args);
  }
  std::unique_ptr<pb::SessionControlService::Stub> NewStub() { return pb::SessionControlService::NewStub(NewChannel()); }

  testsupport::TempDir dir_;
  std::string path_;
  Limits limits_;
  // Declared before server_ and sock_, so it is destroyed after them; the server needs its loop to
  // the end.
  std::unique_ptr<loop::Loop> loop_;
  std::unique_ptr<Server> server_;
  sys::Fd sock_;
  std::thread thread_;
};

// A connection through nghttp2's client side, for what gRPC's client
// never does (going away in the middle of a call without a word).
class RawClient {
 public:
  explicit RawClient(const std::string& path) {
    fd_ = sys::Fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    EXPECT_EQ(connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
    // No callback is set: Request takes its output from nghttp2_session_mem_send, and received
    // bytes are not passed to the session. nghttp2 copies the callbacks, so they can be freed as
    // soon as the session exists.
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_client_new(&session_, cb, this);
    nghttp2_session_callbacks_del(cb);
    // This just queues the SETTINGS frame. It goes out with the first Request, after the client
    // preface, so a client that makes no Request has sent no HTTP/2 at all.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~RawClient() { nghttp2_session_del(session_); }

  // Sends a request for path whose body is body, as is.
  void Request(const std::string& path, std::string body, std::string timeout = "") {
    body_ = std::move(body);
    // The entries point into the caller's strings. Without a no-copy flag nghttp2 copies them on
    // submit, so the strings need to live just until then.
    auto nv = [](const char* n, const std::string& v) {
      return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(n)),
                        reinterpret_cast<uint8_t*>(const_cast<char*>(v.data())), strlen(n), v.size(),
                        NGHTTP2_NV_FLAG_NONE};
    };
    std::string post = "POST", scheme = "http", authority = "localhost", type = "application/grpc", te = "trailers";
    nghttp2_nv headers[] = {nv(":method", post), nv(":scheme", scheme), nv(":authority", authority),
                            nv(":path", path), nv("content-type", type), nv("te", te), nv("grpc-timeout", timeout)};
    nghttp2_data_provider data{};
    data.read_callback = [](nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                            nghttp2_data_source*, void* self) -> ssize_t {
      auto* c = static_cast<RawClient*>(self);
      // Hands out the body in pieces of at most length bytes and sets EOF along with the last one,
      // which ends the request's side of the stream. An empty body gives zero bytes and EOF at
      // once.
      size_t n = std::min(length, c->body_.size());
      std::memcpy(buf, c->body_.data(), n);
      c->body_.erase(0, n);
      if (c->body_.empty()) *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(n);
    };
    // grpc-timeout stands last in headers, so counting one entry fewer leaves it out when no
    // timeout was given.
    nghttp2_submit_request(session_, nullptr, headers, std::size(headers) - (timeout.empty() ? 1 : 0), &data, nullptr);
    for (;;) {
      const uint8_t* out = nullptr;
      // Stops when the session has nothing it may send now. As the server's window updates are not
      // read, a body has to fit in HTTP/2's initial window of 65535 bytes.
      ssize_t n = nghttp2_session_mem_send(session_, &out);
      if (n <= 0) break;
      EXPECT_TRUE(sys::WriteAll(fd_.get(), std::string_view(reinterpret_cast<const char*>(out), n)).ok());
    }
  }

  int fd() const { return fd_.get(); }
  // Closes the socket with no GOAWAY or RST_STREAM before it, as a client that dies would.
  void Close() { fd_.reset(); }

 private:
  sys::Fd fd_;
  nghttp2_session* session_ = nullptr;
  std::string body_;
};

TEST_F(ServerTest, UnaryNowAndLater) {
  HandleProto<pb::InfoRequest>(server(), MethodPath("Info"), [](const pb::InfoRequest&, Call call) {
    pb::InfoResponse info;
    info.set_id("s1");
    info.set_pid(42);
    (*info.mutable_labels())["k"] = "v";
    Reply(call, info);
  });
  // Answered on a later turn, from a timer.
  HandleProto<pb::SignalRequest>(server(), MethodPath("Signal"), [this](const pb::SignalRequest& req, Call call) {
    // The timer holds its own copy of call, which keeps the call answerable after the handler has
    // returned.
    loop_->After(20ms, [call, sig = req.signal()]() mutable {
      if (sig < 1 || sig > 31) {
        // The '%' and the newline cannot travel as they are in grpc-message, so the client gets
        // this text back only if the server escapes it.
        call.Finish({Code::kInvalidArgument, "invalid signal " + std::to_string(sig) + " (100% sure\n)"});
        return;
      }
      Reply(call, pb::SignalResponse());
    });
  });
  Start();
  auto stub = NewStub();

  grpc::ClientContext ctx;
  pb::InfoResponse info;
  grpc::Status s = stub->Info(&ctx, pb::InfoRequest(), &info);
  ASSERT_TRUE(s.ok()) << s.error_message();
  EXPECT_EQ(info.id(), "s1");
  EXPECT_EQ(info.pid(), 42);
  EXPECT_EQ(info.labels().at("k"), "v");

  // 15 is within 1 to 31 and gets the reply; 99 is outside and gets the error.
  for (int sig : {15, 99}) {
    grpc::ClientContext ctx;
    pb::SignalRequest req;
    req.set_signal(sig);
    pb::SignalResponse resp;
    grpc::Status s = stub->Signal(&ctx, req, &resp);
    if (sig == 15) {
      EXPECT_TRUE(s.ok()) << s.error_message();
    } else {
      EXPECT_EQ(s.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
      EXPECT_EQ(s.error_message(), "invalid signal 99 (100% sure\n)");
    }
  }
}

TEST_F(ServerTest, RequestThatDoesNotParse) {
  HandleProto<pb::SignalRequest>(server(), MethodPath("Signal"), [](const pb::SignalRequest&, Call call) {
    // This would answer OK, so the INTERNAL status below shows that the handler did not run.
    call.Reply("");
  });
  Start();
  // A field's tag without its value.
  grpc::GenericStub stub(NewChannel());
  grpc::ClientContext ctx;
  grpc::Slice slice(std::string("\x08", 1));
  grpc::ByteBuffer req(&slice, 1), resp;
  std::promise<grpc::Status> done;
  // The callback runs on one of gRPC's threads and uses locals by reference. Waiting on the future
  // keeps them in place until the status has arrived.
  stub.UnaryCall(&ctx, MethodPath("Signal"), grpc::StubOptions(), &req, &resp,
                 [&](grpc::Status s) { done.set_value(s); });
  grpc::Status s = done.get_future().get();
  EXPECT_EQ(s.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(s.error_message(), "grpc: error unmarshalling request");
}

TEST_F(ServerTest, ServerStreamWithManyMessages) {
  constexpr int kCount = 5000;
  server().Handle(MethodPath("Watch"), [](std::string_view, Call call) {
    // 5000 messages of about 110 bytes, over half a megabyte, are sent in a single turn of the
    // loop. Send has to queue what the client cannot take yet, since nothing the client sends is
    // handled until this returns.
    for (int i = 0; i < kCount; i++) {
      pb::WatchResponse ev;
      ev.mutable_title()->set_title("title " + std::to_string(i) + std::string(100, 'x'));
      ASSERT_TRUE(Send(call, ev));
    }
    call.Finish();
  });
  Start();
  auto stub = NewStub();
  grpc::ClientContext ctx;
  auto reader = stub->Watch(&ctx, pb::WatchRequest());
  pb::WatchResponse ev;
  int n = 0;
  while (reader->Read(&ev)) {
    // The number in the title checks the order of the messages; n at the end checks that none is
    // missing.
    ASSERT_EQ(ev.title().title(), "title " + std::to_string(n) + std::string(100, 'x'));
    n++;
  }
  grpc::Status s = reader->Finish();
  EXPECT_TRUE(s.ok()) << s.error_message();
  EXPECT_EQ(n, kCount);
}

TEST_F(ServerTest, ClientCancelsStream) {
  std::promise<void> cancelled;
  Call held;
  server().Handle(MethodPath("Watch"), [&](std::string_view, Call call) {
    call.OnCancel([&] { cancelled.set_value(); });
    Send(call, pb::WatchResponse());
    held = call;
  });
  Start();
  auto stub = NewStub();
  grpc::ClientContext ctx;
  auto reader = stub->Watch(&ctx, pb::WatchRequest());
  pb::WatchResponse ev;
  // Once this message has arrived, OnCancel is known to be set, because the handler sets it before
  // it sends.
  ASSERT_TRUE(reader->Read(&ev));
  ctx.TryCancel();
  EXPECT_FALSE(reader->Read(&ev));
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
  ASSERT_EQ(cancelled.get_future().wait_for(10s), std::future_status::ready);
  // Asked on the loop's thread, where a Call belongs. Send must report false on an ended call.
  EXPECT_TRUE(OnLoop([&] { return held.Ended() && !held.Send("late"); }));
}

TEST_F(ServerTest, DeadlineExceeded) {
  std::promise<void> started, cancelled;
  Call held;
  server().Handle(MethodPath("Signal"), [&](std::string_view, Call call) {
    call.OnCancel([&] { cancelled.set_value(); });
    held = call;  // never answered
    started.set_value();
  });
  Start();
  // Connected first, so that the call reaches the server within its time
  // even on a loaded machine.
  auto channel = NewChannel();
  ASSERT_TRUE(channel->WaitForConnected(In(10s)));
  auto stub = pb::SessionControlService::NewStub(channel);
  grpc::ClientContext ctx;
  // gRPC's client also sends its deadline as grpc-timeout, so the server may end the call by its
  // own timer or by the client's reset. OnCancel must run once either way: a second set_value
  // would throw.
  ctx.set_deadline(In(1s));
  pb::SignalResponse resp;
  grpc::Status s = stub->Signal(&ctx, pb::SignalRequest(), &resp);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_EQ(cancelled.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(ServerTest, ServerEndsCallAtItsDeadline) {
  // The raw client sends grpc-timeout and never gives up on its own: the
  // server's timer ends the call.
  std::promise<void> cancelled;
  Call held;
  server().Handle(MethodPath("Signal"), [&](std::string_view, Call call) {
    call.OnCancel([&] { cancelled.set_value(); });
    held = call;
  });
  Start();
  RawClient raw(path_);
  // Frame("") is an empty message, five zero bytes. A body with no bytes at all would be refused
  // before the handler ran.
  raw.Request(MethodPath("Signal"), Frame(""), "200m");
  ASSERT_EQ(cancelled.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(OnLoop([&] { return held.Ended(); }));
  // The deadline ends the call but leaves its connection open.
  EXPECT_EQ(OnLoop([&] { return server().Connections(); }), 1u);
}

TEST_F(ServerTest, UnknownMethodAndCompressedRequest) {
  // Any request that gets through is answered OK, so the errors below come from the server itself.
  server().Handle(MethodPath("SendInput"), [](std::string_view, Call call) { call.Reply(""); });
  Start();
  auto stub = NewStub();
  {
    grpc::ClientContext ctx;
    pb::ReleaseResponse resp;
    grpc::Status s = stub->Release(&ctx, pb::ReleaseRequest(), &resp);
    EXPECT_EQ(s.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(s.error_message(), "unknown method /corvane.session.v1.SessionControlService/Release");
  }
  {
    grpc::ClientContext ctx;
    ctx.set_compression_algorithm(GRPC_COMPRESS_GZIP);
    pb::SendInputRequest req;
    // gRPC sends a message uncompressed when compressing does not make it smaller; a thousand
    // equal bytes shrink well.
    req.set_data(std::string(1000, 'a'));
    pb::SendInputResponse resp;
    grpc::Status s = stub->SendInput(&ctx, req, &resp);
    EXPECT_EQ(s.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(s.error_message(), "grpc: compressed messages are not supported");
  }
  // The connection is still good.
  grpc::ClientContext ctx;
  pb::SendInputResponse resp;
  EXPECT_TRUE(stub->SendInput(&ctx, pb::SendInputRequest(), &resp).ok());
}

TEST_F(ServerTest, OversizeMessage) {
  // Set before server() is first called, which is when the limits are copied.
  limits_.max_message = 64 << 10;
  std::atomic<int> handled{0};
  server().Handle(MethodPath("SendInput"), [&](std::string_view, Call call) {
    handled++;
    call.Reply("");
  });
  Start();
  auto stub = NewStub();
  // The second size equals the limit, but it counts the data alone. The field's tag and its
  // three-byte length push the message past 65536, so it is refused too.
  for (size_t size : {size_t{1} << 20, size_t{64} << 10}) {
    grpc::ClientContext ctx;
    pb::SendInputRequest req;
    req.set_data(std::string(size, 'x'));
    pb::SendInputResponse resp;
    grpc::Status s = stub->SendInput(&ctx, req, &resp);
    EXPECT_EQ(s.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << size;
    EXPECT_TRUE(s.error_message().starts_with("grpc: received message larger than max (")) << s.error_message();
  }
  grpc::ClientContext ctx;
  pb::SendInputRequest req;
  // Eight bytes under the limit leaves room for the field's tag and length, so this message is
  // taken.
  req.set_data(std::string((64 << 10) - 8, 'x'));
  pb::SendInputResponse resp;
  EXPECT_TRUE(stub->SendInput(&ctx, req, &resp).ok());
  // The two refused messages did not reach the handler.
  EXPECT_EQ(handled, 1);
}

TEST_F(ServerTest, LargeMessagesBothWays) {
  // Far more than either side's first flow-control window.
  server().Handle(MethodPath("Info"), [](std::string_view req, Call call) {
    // The Info path is used here with another method's request type, which is why the call goes
    // through a generic stub with raw bytes.
    pb::SendInputRequest in;
    ASSERT_TRUE(in.ParseFromArray(req.data(), static_cast<int>(req.size())));
    pb::InfoResponse info;
    info.set_title(in.data());
    Reply(call, info);
  });
  Start();
  grpc::GenericStub stub(NewChannel());
  pb::SendInputRequest in;
  // 4 MiB is both the default max_message and the most a gRPC client receives by default. The 100
  // bytes to spare hold the field's tag and length in both directions.
  in.set_data(std::string((4 << 20) - 100, 'q'));
  std::string bytes = in.SerializeAsString();
  grpc::Slice slice(bytes);
  grpc::ByteBuffer req(&slice, 1), resp;
  grpc::ClientContext ctx;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, MethodPath("Info"), grpc::StubOptions(), &req, &resp,
                 [&](grpc::Status s) { done.set_value(s); });
  grpc::Status s = done.get_future().get();
  ASSERT_TRUE(s.ok()) << s.error_message();
  std::vector<grpc::Slice> slices;
  ASSERT_TRUE(resp.Dump(&slices).ok());
  std::string out;
  // The response may arrive in several slices, so they are joined before parsing.
  for (const auto& sl : slices) out.append(reinterpret_cast<const char*>(sl.begin()), sl.size());
  pb::InfoResponse info;
  ASSERT_TRUE(info.ParseFromString(out));
  EXPECT_EQ(info.title(), in.data());
}

TEST_F(ServerTest, ClientThatStopsReadingIsDropped) {
  // The handler sends as if events kept coming, dropping the watcher once
  // more than 1 MiB waits for it.
  constexpr size_t kBehind = 1 << 20;
  const std::string chunk(16 << 10, 'e');
  std::promise<void> dropped;
  // Written on the loop's thread. The test reads them after dropped is set, and next does not
  // schedule itself again after that.
  size_t sent = 0, most_pending = 0;
  Call held;
  std::function<void()> next = [&] {
    if (held.Ended()) return;
    // Checked before sending, so the queue can pass 1 MiB by one message at most. That gives the
    // bound on most_pending below: kBehind, one chunk and 64 bytes for framing.
    if (held.Pending() > kBehind) {
      held.FinishNow({Code::kResourceExhausted, "watcher fell behind; reconnect and read Info"});
      dropped.set_value();
      return;
    }
    pb::WatchResponse ev;
    ev.mutable_title()->set_title(chunk);
    Send(held, ev);
    sent += chunk.size();
    most_pending = std::max(most_pending, held.Pending());
    // Going through a timer lets the loop write to the socket and read from it between messages;
    // sending in a plain loop would block both.
    loop_->After(0ms, next);
  };
  server().Handle(MethodPath("Watch"), [&](std::string_view, Call call) {
    held = call;
    next();
  });
  Start();
  auto stub = NewStub();
  grpc::ClientContext ctx;
  auto reader = stub->Watch(&ctx, pb::WatchRequest());
  ASSERT_EQ(dropped.get_future().wait_for(30s), std::future_status::ready);
  // What the server held stayed bounded, and what it had sent in all is
  // what the client's window, the socket and the queue can take.
  size_t pending = OnLoop([&] { return held.Pending(); });
  // FinishNow must discard the queue: what is left may be no more than about one message, where
  // over 1 MiB was waiting before.
  EXPECT_LE(pending, chunk.size() + 64);
  EXPECT_LE(most_pending, kBehind + chunk.size() + 64);
  EXPECT_LT(sent, size_t{64} << 20);

  pb::WatchResponse ev;
  size_t got = 0;
  while (reader->Read(&ev)) got += ev.title().title().size();
  grpc::Status s = reader->Finish();
  EXPECT_EQ(s.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(s.error_message(), "watcher fell behind; reconnect and read Info");
  // The messages discarded by FinishNow never reach the client, so it gets less than was sent.
  EXPECT_LT(got, sent);
}

TEST_F(ServerTest, ManyConnections) {
  constexpr int kConns = 40;
  server().Handle(MethodPath("Info"), [](std::string_view, Call call) {
    pb::InfoResponse info;
    info.set_id("s");
    Reply(call, info);
  });
  Start();
  std::vector<std::unique_ptr<pb::SessionControlService::Stub>> stubs;
  for (int i = 0; i < kConns; i++) stubs.push_back(NewStub());
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (auto& stub : stubs) {
    threads.emplace_back([&ok, stub = stub.get()] {
      for (int j = 0; j < 5; j++) {
        grpc::ClientContext ctx;
        pb::InfoResponse info;
        if (stub->Info(&ctx, pb::InfoRequest(), &info).ok() && info.id() == "s") ok++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, kConns * 5);
  // This count relies on NewChannel giving each stub a connection of its own.
  EXPECT_EQ(OnLoop([&] { return server().Connections(); }), size_t{kConns});
  // The stubs hold the last references to their channels, so clearing them closes the connections.
  stubs.clear();
  EXPECT_TRUE(testsupport::WaitUntil("every connection closed",
                                     [&] { return OnLoop([&] { return server().Connections(); }) == 0; }));
}

TEST_F(ServerTest, StreamsPerConnectionAreBounded) {
  // Two streams for three clients, so one has to wait.
  limits_.max_streams = 2;
  std::vector<Call> open;
  size_t most_open = 0;
  server().Handle(MethodPath("Watch"), [&](std::string_view, Call call) {
    Send(call, pb::WatchResponse());
    open.push_back(call);
    size_t now = 0;
    // Calls stay in open after they end, so those still running are counted afresh on each
    // arrival.
    for (const Call& c : open) now += c.Ended() ? 0 : 1;
    most_open = std::max(most_open, now);
  });
  Start();
  auto stub = NewStub();
  // The sync client waits in the call's start for a stream of its own.
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; i++) {
    clients.emplace_back([&] {
      grpc::ClientContext ctx;
      auto reader = stub->Watch(&ctx, pb::WatchRequest());
      pb::WatchResponse ev;
      while (reader->Read(&ev)) {
      }
      if (reader->Finish().ok()) ok++;
    });
  }
  EXPECT_TRUE(testsupport::WaitUntil("two calls open", [&] { return OnLoop([&] { return open.size(); }) == 2; }));
  // The third waits in the client until one ends.
  std::this_thread::sleep_for(200ms);
  // Still two after the pause: the third call has not reached the handler.
  EXPECT_EQ(OnLoop([&] { return open.size(); }), 2u);
  OnLoop([&] {
    // Ending one call frees a stream, and the waiting client can start its own.
    open[0].Finish();
    return 0;
  });
  EXPECT_TRUE(testsupport::WaitUntil("the third call", [&] { return OnLoop([&] { return open.size(); }) == 3; }));
  OnLoop([&] {
    // open[0] is finished here for the second time; Finish has to put up with that.
    for (auto& c : open) c.Finish();
    return 0;
  });
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok, 3);
  EXPECT_EQ(OnLoop([&] { return most_open; }), 2u);
}

TEST_F(ServerTest, ConnectionClosedMidCall) {
  std::promise<void> started, cancelled;
  Call held;
  server().Handle(MethodPath("Watch"), [&](std::string_view, Call call) {
    call.OnCancel([&] { cancelled.set_value(); });
    held = call;
    // Set last, so that OnCancel is in place before the test closes the connection.
    started.set_value();
  });
  Start();
  RawClient raw(path_);
  raw.Request(MethodPath("Watch"), Frame(""));
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
  raw.Close();
  ASSERT_EQ(cancelled.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(testsupport::WaitUntil("connection gone", [&] { return OnLoop([&] { return server().Connections(); }) == 0; }));
}

TEST_F(ServerTest, GarbageClosesTheConnection) {
  Start();
  RawClient raw(path_);
  // HTTP/1.1 text where the HTTP/2 preface must stand, so the server cannot treat this as a
  // session.
  ASSERT_TRUE(sys::WriteAll(raw.fd(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n").ok());
  // The server answers what it can (its SETTINGS, a GOAWAY) and closes.
  char buf[4096];
  for (;;) {
    auto n = sys::ReadSome(raw.fd(), buf, sizeof buf);
    ASSERT_TRUE(n.ok()) << n.error();
    // The raw socket is a blocking one, so each read waits for data, and zero bytes mean that the
    // server has closed its side.
    if (*n == 0) break;
  }
  EXPECT_TRUE(testsupport::WaitUntil("connection gone", [&] { return OnLoop([&] { return server().Connections(); }) == 0; }));
}

TEST_F(ServerTest, ShutdownWithOpenStreams) {
  std::promise<void> cancelled;
  Call held;
  server().Handle(MethodPath("Watch"), [&](std::string_view, Call call) {
    call.OnCancel([&] { cancelled.set_value(); });
    Send(call, pb::WatchResponse());
    held = call;
  });
  // With Info registered, its failure after the shutdown cannot be put down to an unknown method.
  server().Handle(MethodPath("Info"), [](std::string_view, Call call) { Reply(call, pb::InfoResponse()); });
  Start();
  auto channel = NewChannel();
  auto stub = pb::SessionControlService::NewStub(channel);
  grpc::ClientContext ctx;
  auto reader = stub->Watch(&ctx, pb::WatchRequest());
  pb::WatchResponse ev;
  ASSERT_TRUE(reader->Read(&ev));

  std::promise<void> done;
  OnLoop([&] {
    // The Watch call is left open on purpose, so the 300 ms run out and the grace timer aborts it.
    server().Shutdown(300ms, [&] { done.set_value(); });
    return 0;
  });
  EXPECT_FALSE(reader->Read(&ev));
  grpc::Status s = reader->Finish();
  EXPECT_EQ(s.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(s.error_message(), "server shutting down");
  ASSERT_EQ(cancelled.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(OnLoop([&] { return server().Connections(); }), 0u);

  // Connections that come later are closed at once.
  grpc::ClientContext ctx2;
  // Bounds the wait, so that the test ends even if the client keeps trying to connect.
  ctx2.set_deadline(In(2s));
  pb::InfoResponse info;
  EXPECT_FALSE(pb::SessionControlService::NewStub(NewChannel())->Info(&ctx2, pb::InfoRequest(), &info).ok());
}

TEST_F(ServerTest, ShutdownWaitsForCallsThatEndInTime) {
  Call held;
  server().Handle(MethodPath("Watch"), [&](std::string_view, Call call) {
    Send(call, pb::WatchResponse());
    held = call;
  });
  Start();
  auto stub = NewStub();
  grpc::ClientContext ctx;
  auto reader = stub->Watch(&ctx, pb::WatchRequest());
  pb::WatchResponse ev;
  ASSERT_TRUE(reader->Read(&ev));
  std::promise<void> done;
  OnLoop([&] {
    // The grace is 30 s, but done is awaited for 10 s: the shutdown must finish because the call
    // ended, not because the grace ran out.
    server().Shutdown(30s, [&] { done.set_value(); });
    pb::WatchResponse last;
    last.mutable_exited()->set_code(3);
    // Sent after the GOAWAY in the same turn. A call that was already open must still deliver its
    // messages and its status.
    Send(held, last);
    held.Finish();
    return 0;
  });
  ASSERT_TRUE(reader->Read(&ev));
  EXPECT_EQ(ev.exited().code(), 3);
  EXPECT_FALSE(reader->Read(&ev));
  EXPECT_TRUE(reader->Finish().ok());
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(ServerTest, ShutdownLeavesThePeerFreeToWriteUntilItCloses) {
  // A client may still write (a window update, a ping) after the server's
  // last frames: closing under it would fail that write and lose answers
  // it had not read yet.
  server().Handle(MethodPath("Info"), [](std::string_view, Call call) { Reply(call, pb::InfoResponse()); });
  Start();
  RawClient raw(path_);
  raw.Request(MethodPath("Info"), Frame(""));
  std::promise<void> done;
  OnLoop([&] {
    server().Shutdown(30s, [&] { done.set_value(); });
    return 0;
  });
  char buf[4096];
  for (;;) {
    auto n = sys::ReadSome(raw.fd(), buf, sizeof buf);
    ASSERT_TRUE(n.ok()) << n.error();
    // The end of the stream shows that the server has shut its sending side.
    if (*n == 0) break;
  }
  // A PING frame, after the server's end of stream.
  const char ping[] = {0, 0, 8, 6, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  // MSG_NOSIGNAL turns a write to a closed peer into an error the test can report, where SIGPIPE
  // would kill the process. The frame is 17 bytes, a nine-byte header and eight of payload.
  EXPECT_EQ(send(raw.fd(), ping, sizeof ping, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof ping)) << strerror(errno);
  // The server keeps the connection for up to a second while it waits for the client to close, so
  // it still counts here.
  EXPECT_EQ(OnLoop([&] { return server().Connections(); }), 1u);
  // Closing the client's end lets the server drop its last connection, and done can run.
  raw.Close();
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(OnLoop([&] { return server().Connections(); }), 0u);
}

}  // namespace
}  // namespace corvane::h2rpc
