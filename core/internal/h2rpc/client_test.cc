/*
 * Tests the client against two servers: gRPC's own C++ server with its callback API, and the
 * project's Server on a loop thread. The first fixture covers statuses, details, deadlines,
 * cancellation, batches and size limits; the second also lets the server vanish and return. Both
 * listen on a Unix socket in a temporary folder. The counters and flags that handlers write are
 * atomic, because the tests read them from another thread, and effects that arrive later are
 * waited for.
 */
#include "core/internal/h2rpc/client.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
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

#include "core/internal/h2rpc/proto.h"
#include "core/internal/h2rpc/server.h"
#include "core/internal/loop/loop.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/testsupport/wait.h"
#include "corvane/session/v1/control.client.h"
#include "corvane/session/v1/control.grpc.pb.h"

namespace corvane::h2rpc {
namespace {

namespace pb = corvane::session::v1;
using namespace std::chrono_literals;

std::string MethodPath(std::string_view method) {
  return "/corvane.session.v1.SessionControlService/" + std::string(method);
}

// The deadline is fixed at the moment this runs, so options kept for several calls give them one
// common end, not d each.
CallOptions Within(std::chrono::milliseconds d, ctx::Context ctx = ctx::Background()) {
  return {std::move(ctx), std::chrono::steady_clock::now() + d};
}

// A call the server holds until the client gives up on it.
class Held : public grpc::ServerUnaryReactor {
 public:
  explicit Held(std::atomic<int>& cancels) : cancels_(cancels) {}
  void OnCancel() override {
    // Counting is not enough: gRPC calls OnDone only after Finish, and OnDone is what frees the
    // object.
    ++cancels_;
    Finish(grpc::Status::CANCELLED);
  }
  // OnDone is the last callback gRPC makes on a reactor, so an object made with new can delete
  // itself here.
  void OnDone() override { delete this; }

 private:
  std::atomic<int>& cancels_;
};

// The daemon's kind of server: gRPC's callback API. Info answers a title of
// title_size bytes; Signal 0 fails with typed details, any other signal is
// held; SendInput takes its data.
class Service : public pb::SessionControlService::CallbackService {
 public:
  grpc::ServerUnaryReactor* Info(grpc::CallbackServerContext* context, const pb::InfoRequest*,
                                 pb::InfoResponse* resp) override {
    resp->set_id("s1");
    resp->set_title(std::string(title_size, 't'));
    // The default reactor belongs to the context, so unlike Held it needs no deleting. It may be
    // finished before it is returned.
    auto* reactor = context->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
  grpc::ServerUnaryReactor* Signal(grpc::CallbackServerContext* context, const pb::SignalRequest* req,
                                   pb::SignalResponse*) override {
    if (req->signal() != 0) return new Held(cancels);
    auto* reactor = context->DefaultReactor();
    // The percent sign and the newline have to be escaped in grpc-message, and the raw bytes
    // travel as base64 in the -bin header, so this one answer exercises both of the client's
    // decoders.
    reactor->Finish(grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "no 100% sure\nanswer", "\x01\x02\xff details"));
    return reactor;
  }
  grpc::ServerUnaryReactor* SendInput(grpc::CallbackServerContext* context, const pb::SendInputRequest* req,
                                      pb::SendInputResponse*) override {
    input_size = req->data().size();
    auto* reactor = context->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }

  // The tests set this before the call whose answer depends on it.
  size_t title_size = 0;
  std::atomic<size_t> input_size{0};
  std::atomic<int> cancels{0};
};

class ClientGrpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "d.sock";
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix://" + path_, grpc::InsecureServerCredentials());
    // gRPC's default limit of 4 MiB for received messages would refuse the 20 MiB input of
    // LargeMessagesAndTheLimit.
    builder.SetMaxReceiveMessageSize(64 << 20);
    builder.RegisterService(&service_);
    server_ = builder.BuildAndStart();
    ASSERT_TRUE(server_);
  }
  // After the given second gRPC cancels the calls still running; without a deadline Shutdown would
  // wait for a held call to end.
  void TearDown() override { server_->Shutdown(std::chrono::system_clock::now() + 1s); }

  // Members are destroyed from the bottom up: the server goes before service_, which it uses, and
  // before the folder that holds its socket.
  testsupport::TempDir dir_;
  std::string path_;
  Service service_;
  std::unique_ptr<grpc::Server> server_;
};

TEST_F(ClientGrpcTest, CallsOneAfterAnotherOnOneConnection) {
  Client client(path_);
  for (int i = 0; i < 3; ++i) {
    std::string reply;
    Status s = client.Call(MethodPath("Info"), pb::InfoRequest().SerializeAsString(), &reply, Within(10s));
    ASSERT_TRUE(s.ok()) << s.message;
    pb::InfoResponse info;
    ASSERT_TRUE(info.ParseFromString(reply));
    EXPECT_EQ(info.id(), "s1");
  }
  // Without a deadline too.
  std::string reply;
  // Default options carry no deadline, so no grpc-timeout is sent and poll waits without limit.
  // The empty request is a valid encoding of an InfoRequest with no field set.
  EXPECT_TRUE(client.Call(MethodPath("Info"), "", &reply, {}).ok());
}

TEST_F(ClientGrpcTest, ErrorKeepsMessageAndDetails) {
  Client client(path_);
  pb::SignalRequest req;
  req.set_signal(0);
  std::string reply;
  Status s = client.Call(MethodPath("Signal"), req.SerializeAsString(), &reply, Within(10s));
  EXPECT_EQ(s.code, Code::kFailedPrecondition);
  EXPECT_EQ(s.message, "no 100% sure\nanswer");
  EXPECT_EQ(s.details, "\x01\x02\xff details");

  s = client.Call("/corvane.session.v1.SessionControlService/Nope", "", &reply, Within(10s));
  EXPECT_EQ(s.code, Code::kUnimplemented);
  // The connection still serves.
  EXPECT_TRUE(client.Call(MethodPath("Info"), "", &reply, Within(10s)).ok());
}

TEST_F(ClientGrpcTest, DeadlineAndCancelResetTheCall) {
  Client client(path_);
  pb::SignalRequest req;
  // Any signal but 0 makes the service hold the call, so just the client can end it.
  req.set_signal(1);
  std::string reply;
  Status s = client.Call(MethodPath("Signal"), req.SerializeAsString(), &reply, Within(200ms));
  EXPECT_EQ(s.code, Code::kDeadlineExceeded);
  EXPECT_EQ(s.message, "Deadline Exceeded");

  // A context cancelled from another thread in the middle of the call.
  auto [ctx, cancel] = ctx::WithCancel(ctx::Background());
  // The thread gets its own copy of cancel, a name from a structured binding. The pause lets the
  // request reach the server; a context cancelled before the call would send nothing, and the
  // count below would stay at one.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  s = client.Call(MethodPath("Signal"), req.SerializeAsString(), &reply, Within(30s, ctx));
  canceller.join();
  EXPECT_EQ(s.code, Code::kCancelled);
  EXPECT_EQ(s.message, "Cancelled");
  // The resets reach the server after the client has returned, so the count is waited for: one for
  // the deadline and one for the cancelled context.
  EXPECT_TRUE(testsupport::WaitUntil("the server sees both cancels", [&] { return service_.cancels == 2; }));

  // A context whose own deadline passes reads as DEADLINE_EXCEEDED.
  auto [timed, stop] = ctx::WithTimeout(ctx::Background(), 100ms);
  // With no deadline in the options, DEADLINE_EXCEEDED can come only from the context's own error.
  s = client.Call(MethodPath("Signal"), req.SerializeAsString(), &reply, {timed, std::nullopt});
  EXPECT_EQ(s.code, Code::kDeadlineExceeded);
  // A context already ended sends nothing.
  s = client.Call(MethodPath("Info"), "", &reply, {ctx, std::nullopt});
  EXPECT_EQ(s.code, Code::kCancelled);

  EXPECT_TRUE(client.Call(MethodPath("Info"), "", &reply, Within(10s)).ok());
}

TEST_F(ClientGrpcTest, CallAllGivesEachCallItsOwnAnswer) {
  // At 102,400 bytes this answer, like the 70,000-byte input below, is larger than HTTP/2's
  // default window of 65,535 bytes and its default frame of 16,384, so both travel in several
  // frames among the other streams.
  service_.title_size = 100 << 10;
  Client client(path_);
  pb::SignalRequest fail;
  fail.set_signal(0);
  pb::SendInputRequest input;
  input.set_data(std::string(70000, 'x'));
  // Unary holds string_views, so the encoded requests and the paths need named strings that live
  // until CallAll returns.
  const std::string fail_bytes = fail.SerializeAsString();
  const std::string input_bytes = input.SerializeAsString();
  const std::string info_path = MethodPath("Info"), signal_path = MethodPath("Signal"),
                    input_path = MethodPath("SendInput");
  // The preset "kept" shows whether a failed call leaves its response string alone.
  std::string info_reply, input_reply, fail_reply = "kept", nope_reply;
  Client::Unary calls[] = {
      {.path = info_path, .request = "", .response = &info_reply},
      {.path = signal_path, .request = fail_bytes, .response = &fail_reply},
      {.path = input_path, .request = input_bytes, .response = &input_reply},
      {.path = "/corvane.session.v1.SessionControlService/Nope", .request = "", .response = &nope_reply},
  };
  client.CallAll(calls, Within(10s));
  ASSERT_TRUE(calls[0].status.ok()) << calls[0].status.message;
  pb::InfoResponse info;
  ASSERT_TRUE(info.ParseFromString(info_reply));
  EXPECT_EQ(info.title().size(), size_t{100 << 10});
  EXPECT_EQ(calls[1].status.code, Code::kFailedPrecondition);
  EXPECT_EQ(calls[1].status.message, "no 100% sure\nanswer");
  EXPECT_EQ(fail_reply, "kept");
  EXPECT_TRUE(calls[2].status.ok()) << calls[2].status.message;
  EXPECT_EQ(service_.input_size, size_t{70000});
  EXPECT_EQ(calls[3].status.code, Code::kUnimplemented);

  // A held call does not hold up the others: they are answered, and the
  // deadline ends only the held one, which the server sees cancelled.
  pb::SignalRequest hold;
  hold.set_signal(1);
  const std::string hold_bytes = hold.SerializeAsString();
  std::string held_reply, quick_reply;
  Client::Unary mixed[] = {
      {.path = signal_path, .request = hold_bytes, .response = &held_reply},
      {.path = info_path, .request = "", .response = &quick_reply},
  };
  // Half a second leaves the Info call time to be answered, while the held one is sure to run into
  // the deadline.
  client.CallAll(mixed, Within(500ms));
  EXPECT_EQ(mixed[0].status.code, Code::kDeadlineExceeded);
  EXPECT_EQ(mixed[0].status.message, "Deadline Exceeded");
  EXPECT_TRUE(mixed[1].status.ok()) << mixed[1].status.message;
  EXPECT_FALSE(quick_reply.empty());
  // The fixture is new for each test and the earlier Signal 0 finished by itself, so the held call
  // accounts for the one cancel.
  EXPECT_TRUE(testsupport::WaitUntil("the server sees the cancel", [&] { return service_.cancels == 1; }));

  // No calls at all return at once; the connection still serves.
  client.CallAll({}, Within(10s));
  std::string reply;
  EXPECT_TRUE(client.Call(MethodPath("Info"), "", &reply, Within(10s)).ok());
}

TEST_F(ClientGrpcTest, LargeMessagesAndTheLimit) {
  // 12 MiB lies above the client's default limit of 4 MiB and below the 16 MiB set here, so it
  // passes only if the given limit is used.
  service_.title_size = 12 << 20;
  Client client(path_, ClientLimits{16 << 20});
  pb::SendInputRequest req;
  // The 20 MiB request exceeds this client's max_message on purpose: that limit applies to
  // responses and not to what is sent.
  req.set_data(std::string(20 << 20, 'x'));
  std::string reply;
  Status s = client.Call(MethodPath("SendInput"), req.SerializeAsString(), &reply, Within(30s));
  ASSERT_TRUE(s.ok()) << s.message;
  EXPECT_EQ(service_.input_size, 20u << 20);

  s = client.Call(MethodPath("Info"), "", &reply, Within(30s));
  ASSERT_TRUE(s.ok()) << s.message;
  pb::InfoResponse info;
  ASSERT_TRUE(info.ParseFromString(reply));
  EXPECT_EQ(info.title().size(), 12u << 20);

  // The title is still 12 MiB, so a limit of 1 MiB has to refuse it.
  Client small(path_, ClientLimits{1 << 20});
  s = small.Call(MethodPath("Info"), "", &reply, Within(30s));
  EXPECT_EQ(s.code, Code::kResourceExhausted);
  // rfind from position 0 can match only at the start, which makes this a prefix test; the sizes
  // that follow are left open.
  EXPECT_EQ(s.message.rfind("Received message larger than max (", 0), 0u) << s.message;
  // A title that fits shows that the refusal ended one call and not the client.
  service_.title_size = 10;
  EXPECT_TRUE(small.Call(MethodPath("Info"), "", &reply, Within(30s)).ok());
}

TEST_F(ClientGrpcTest, GeneratedStub) {
  // The generated stub works through the same Client, so statuses and details must come through
  // this layer unchanged as well.
  auto stub = pb::SessionControlServiceClient::NewStub(std::make_shared<Client>(path_));
  CallOptions options = Within(10s);
  pb::InfoResponse info;
  Status s = stub->Info(&options, pb::InfoRequest(), &info);
  ASSERT_TRUE(s.ok()) << s.message;
  EXPECT_EQ(info.id(), "s1");

  pb::SignalRequest req;
  req.set_signal(0);
  pb::SignalResponse resp;
  s = stub->Signal(&options, req, &resp);
  EXPECT_EQ(s.code, Code::kFailedPrecondition);
  EXPECT_EQ(s.details, "\x01\x02\xff details");
}

// The project's own server, and what happens when it goes away.
class ClientH2Test : public ::testing::Test {
 protected:
  // Makes the loop but no server, because one test calls before any socket exists.
  void SetUp() override {
    auto lp = loop::Loop::New();
    ASSERT_TRUE(lp.ok()) << lp.error();
    loop_ = std::move(*lp);
    path_ = dir_ / "s.ctl";
  }
  void TearDown() override { Stop(); }

  // Sets everything up before the thread starts; from then on the server and held_ are used on the
  // loop thread until Stop joins it. It can run again after Stop, as the loop is reused while the
  // server and the socket are made anew.
  void Start() {
    server_ = std::make_unique<Server>(*loop_, log::Logger());
    server_->Handle(MethodPath("Info"), [](std::string_view, Call call) {
      pb::InfoResponse info;
      info.set_id("h2");
      Reply(call, info);
    });
    server_->Handle(MethodPath("Signal"), [this](std::string_view, Call call) {
      call.OnCancel([this] { ++cancels_; });
      held_ = call;  // never answered
      // Set last, so a test that sees it knows that the call is stored and its OnCancel is
      // registered.
      holding_ = true;
    });
    server_->Handle(MethodPath("Release"), [](std::string_view, Call call) {
      call.Finish({Code::kNotFound, "no session 50% gone"});
    });
    sock_ = sys::Fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(sock_);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed, so the copied path ends in a NUL without copying one, provided it is shorter
    // than sun_path.
    std::memcpy(addr.sun_path, path_.c_str(), path_.size());
    ASSERT_EQ(bind(sock_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
    ASSERT_EQ(listen(sock_.get(), 16), 0);
    ASSERT_TRUE(loop_->Watch(sock_.get(), loop::kReadable, [this](uint32_t) {
      // An accepted socket does not inherit the listener's non-blocking mode on Linux, so the
      // flags are given again. A failed accept leaves an empty Fd, which is skipped.
      sys::Fd conn(accept4(sock_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (conn) server_->Serve(std::move(conn));
    }).ok());
    thread_ = std::thread([this] { EXPECT_TRUE(loop_->Run().ok()); });
  }

  // Stops the loop, closes every connection and removes the socket.
  void Stop() {
    // A thread that never started or was already joined ends this early, so TearDown may call it
    // after the test itself did.
    if (!thread_.joinable()) return;
    // Posted so that the stop runs on the loop thread. Only after the join may this thread touch
    // the objects used there.
    loop_->Post([this] { loop_->Stop(); });
    thread_.join();
    loop_->Unwatch(sock_.get());
    sock_.reset();
    held_ = Call();
    // A client still waiting in a call sees its socket end here.
    server_.reset();
    // The socket's file outlives its descriptor, and the next Start could not bind to the path
    // while it exists.
    unlink(path_.c_str());
  }

  testsupport::TempDir dir_;
  std::string path_;
  std::unique_ptr<loop::Loop> loop_;
  std::unique_ptr<Server> server_;
  sys::Fd sock_;
  std::thread thread_;
  Call held_;
  std::atomic<int> cancels_{0};
  std::atomic<bool> holding_{false};
};

TEST_F(ClientH2Test, AnswersErrorsAndDeadline) {
  Start();
  Client client(path_);
  std::string reply;
  Status s = client.Call(MethodPath("Info"), "", &reply, Within(10s));
  ASSERT_TRUE(s.ok()) << s.message;
  pb::InfoResponse info;
  ASSERT_TRUE(info.ParseFromString(reply));
  EXPECT_EQ(info.id(), "h2");

  s = client.Call(MethodPath("Release"), "", &reply, Within(10s));
  EXPECT_EQ(s.code, Code::kNotFound);
  // The percent sign checks that the server's encoding of the message and the client's decoding
  // agree.
  EXPECT_EQ(s.message, "no session 50% gone");

  s = client.Call(MethodPath("Nope"), "", &reply, Within(10s));
  EXPECT_EQ(s.code, Code::kUnimplemented);

  s = client.Call(MethodPath("Signal"), "", &reply, Within(200ms));
  EXPECT_EQ(s.code, Code::kDeadlineExceeded);
  EXPECT_TRUE(testsupport::WaitUntil("the server sees the cancel", [&] { return cancels_ == 1; }));
  EXPECT_TRUE(client.Call(MethodPath("Info"), "", &reply, Within(10s)).ok());
}

TEST_F(ClientH2Test, ServerAbsentGoneAndBack) {
  Client client(path_);
  std::string reply;
  // Nothing has been bound yet, so connecting fails, and the text of its errno has to show in the
  // message.
  Status s = client.Call(MethodPath("Info"), "", &reply, Within(10s));
  EXPECT_EQ(s.code, Code::kUnavailable);
  EXPECT_NE(s.message.find("no such file or directory"), std::string::npos) << s.message;

  Start();
  ASSERT_TRUE(client.Call(MethodPath("Info"), "", &reply, Within(10s)).ok());
  // Gone in the middle of a call.
  std::thread stopper([this] {
    // Waits until the handler holds the call, so that the server goes away in the middle of it and
    // not before it. Stop runs on its own thread because this one blocks in Call.
    ASSERT_TRUE(testsupport::WaitUntil("the call is held", [&] { return holding_.load(); }));
    Stop();
  });
  s = client.Call(MethodPath("Signal"), "", &reply, Within(30s));
  // The join makes sure that the socket's file is gone before the next call, which must find no
  // server.
  stopper.join();
  EXPECT_EQ(s.code, Code::kUnavailable) << s.message;
  s = client.Call(MethodPath("Info"), "", &reply, Within(10s));
  EXPECT_EQ(s.code, Code::kUnavailable);

  // Back: the same client connects again.
  Start();
  EXPECT_TRUE(client.Call(MethodPath("Info"), "", &reply, Within(10s)).ok());
}

}  // namespace
}  // namespace corvane::h2rpc
