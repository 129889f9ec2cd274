/*
 * Tests Dial and DialClient against a fake daemon served in the same process on a Unix socket in a
 * temporary directory. Each DialTest case runs twice, its bool parameter choosing DialClient when
 * true and Dial when false, and both must give the same results and error texts. A case sets the
 * FakeDaemon's fields before Serve, because the handlers read them on the server's threads without
 * a lock; only the recorded requests are guarded by a mutex. Calls batched with the Hello have a
 * test of their own, since only DialClient takes them.
 */
#include "core/internal/rpc/dial.h"
#include "core/internal/rpc/dial_client.h"

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "core/internal/rpc/server.h"
#include "core/internal/rpc/status.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/listener.h"
#include "corvane/v1/system.base.h"
#include "corvane/v1/system.client.h"
#include "google/rpc/status.pb.h"

namespace corvane::rpc {
namespace {

using namespace std::chrono_literals;

// A refusal as the daemon sends it, with or without its detail.
grpc::Status Refusal(uint32_t client, uint32_t daemon, bool with_detail) {
  // The side with the lower version has to upgrade: client 1 against daemon 2 gives "client" and
  // "older", client 1 against daemon 0 gives "daemon" and "newer". Equal versions do not get here,
  // as Answer refuses only when the majors differ.
  std::string side = client < daemon ? "client" : "daemon";
  std::string msg = fmt::format("client protocol {} is {} than daemon protocol {}; upgrade the {}", client,
                                client < daemon ? "older" : "newer", daemon, side);
  if (!with_detail) return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, msg);
  google::rpc::Status rich;
  rich.set_code(grpc::StatusCode::FAILED_PRECONDITION);
  rich.set_message(msg);
  v1::UpgradeRequired upgrade;
  upgrade.set_side(side);
  rich.add_details()->PackFrom(upgrade);
  // The serialized google::rpc::Status travels as the binary error details, which is what
  // UpgradeSide parses on the client; the plain message alone would not be recognised as a
  // mismatch.
  return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, msg, rich.SerializeAsString());
}

// A call held until its client gives up.
class Held : public grpc::ServerUnaryReactor {
 public:
  // gRPC calls OnDone only after the call has been finished, so without this Finish the reactor
  // would never delete itself and the call would stay open on the server.
  void OnCancel() override { Finish(grpc::Status(grpc::StatusCode::CANCELLED, "gave up")); }
  void OnDone() override { delete this; }
};

// Answers Hello as the daemon does: a client of its own major version gets
// the daemon's version, any other is refused with an UpgradeRequired detail.
class FakeDaemon : public v1::UnimplementedSystemServiceServer {
 public:
  // The defaults equal the client's own protocol, 1.10, so a daemon left as it is accepts the
  // handshake.
  uint32_t major = 1;
  uint32_t minor = 10;
  bool detail = true;
  std::optional<grpc::Status> answer;  // instead of the rule above
  bool hold = false;                   // until the client gives up
  // A promise can be set only once, so at most one held Hello may reach each daemon.
  std::promise<void> arrived;

  grpc::ServerUnaryReactor* Hello(grpc::CallbackServerContext* ctx, const v1::HelloRequest* req,
                                  v1::HelloResponse* resp) override {
    {
      // Handlers run on gRPC's threads while the test reads the list through requests().
      std::lock_guard lock(mu_);
      requests_.push_back(*req);
    }
    if (hold) {
      arrived.set_value();
      return new Held();
    }
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    // Answer runs before Finish is entered, so resp is complete by the time the reply is sent.
    reactor->Finish(Answer(*req, resp));
    return reactor;
  }

  grpc::Status Answer(const v1::HelloRequest& req, v1::HelloResponse* resp) const {
    // A fixed answer wins over the version rule, even for a client whose major version matches.
    if (answer) return *answer;
    if (req.protocol_major() != major) return Refusal(req.protocol_major(), major, detail);
    resp->set_daemon_version("9.8.7");
    resp->set_protocol_major(major);
    resp->set_protocol_minor(minor);
    resp->set_epoch("epoch0000001");
    resp->set_host_id("hostaaaabbbb");
    return grpc::Status::OK;
  }

  // Returns a copy, so that the caller can look through it after the lock is released.
  std::vector<v1::HelloRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::mutex mu_;
  std::vector<v1::HelloRequest> requests_;
};

// A connection from either client: gRPC's (Dial) or the project's own
// (DialClient), both tested alike.
struct Dialled {
  // A successful dial sets exactly one of the two, and StatusCallMessage picks the stub by whether
  // client is set.
  std::shared_ptr<grpc::Channel> channel;
  std::shared_ptr<h2rpc::Client> client;
};

class DialTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    path_ = dir_ + "/orvikd.sock";
  }

  // Serves service on the daemon's socket through the peer-checked server.
  void Serve(Server& server, grpc::Service* service) {
    auto l = unixsock::Listen(path_);
    ASSERT_TRUE(l.ok()) << l.error();
    server.RegisterService(service);
    errs::Error err = server.Start(unixsock::PeerListener(std::move(*l), log::Logger()));
    ASSERT_TRUE(err.ok()) << err;
  }

  // The parameter picks the dial function; the name and version stay the same for both, and the
  // first test compares them with what the daemon received.
  errs::Result<Dialled> DialDaemon(const ctx::Context& ctx = ctx::Background(), v1::HelloResponse* hello = nullptr) {
    if (GetParam()) {
      auto conn = DialClient(ctx, path_, "orvik", "0.1.0", hello);
      if (!conn.ok()) return conn.error();
      return Dialled{nullptr, *conn};
    }
    auto conn = Dial(ctx, path_, "orvik", "0.1.0", hello);
    if (!conn.ok()) return conn.error();
    return Dialled{*conn, nullptr};
  }

  // The message of a Status call on conn.
  static std::string StatusCallMessage(const Dialled& conn) {
    // FakeDaemon does not implement Status, so the server's "not implemented" message proves that
    // the request crossed the connection and was answered.
    if (conn.client) {
      h2rpc::CallOptions options;
      v1::StatusResponse status;
      return v1::SystemServiceClient(conn.client).Status(&options, v1::StatusRequest(), &status).message;
    }
    grpc::ClientContext call;
    v1::StatusResponse status;
    return v1::SystemService::NewStub(conn.channel)->Status(&call, v1::StatusRequest(), &status).error_message();
  }

  // The order matters: dir_ is initialised from tmp_, so tmp_ has to be declared before it.
  testsupport::TempDir tmp_;
  std::string dir_ = tmp_.path();
  std::string path_;
};

TEST_P(DialTest, AnyMinorOfTheSameMajorIsAccepted) {
  // The same minor as the client's 10, an older one and a newer one.
  for (uint32_t minor : {10u, 3u, 99u}) {
    SCOPED_TRACE(minor);
    // Declared before the server, so it is destroyed after it; gRPC needs a registered service to
    // outlive its server.
    FakeDaemon daemon;
    daemon.minor = minor;
    Server server;
    Serve(server, &daemon);

    v1::HelloResponse hello;
    auto conn = DialDaemon(ctx::Background(), &hello);
    ASSERT_TRUE(conn.ok()) << conn.error();
    EXPECT_EQ(hello.daemon_version(), "9.8.7");
    EXPECT_EQ(hello.protocol_major(), 1u);
    EXPECT_EQ(hello.protocol_minor(), minor);
    EXPECT_EQ(hello.epoch(), "epoch0000001");
    EXPECT_EQ(hello.host_id(), "hostaaaabbbb");

    auto requests = daemon.requests();
    // One dial sends one Hello. The protocol numbers below are literals, so a change to
    // kProtocolMajor or kProtocolMinor has to be made here too.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].client_name(), "orvik");
    EXPECT_EQ(requests[0].client_version(), "0.1.0");
    EXPECT_EQ(requests[0].protocol_major(), 1u);
    EXPECT_EQ(requests[0].protocol_minor(), 10u);

    // The connection is open and serves further calls.
    EXPECT_EQ(StatusCallMessage(*conn), "method Status not implemented");
    // The next round listens on the same path_, so this server is stopped first.
    server.Stop(1s);
  }
}

TEST_P(DialTest, AMismatchNamesTheProgramToUpgrade) {
  struct Case {
    uint32_t daemon_major;
    const char* want;
  };
  // The client speaks major 1, so a daemon at 2 makes the client the older side, and a daemon at 0
  // makes the daemon the older one.
  const Case cases[] = {
      {2, "protocol mismatch with daemon: upgrade the client"},
      {0, "protocol mismatch with daemon: upgrade the daemon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    FakeDaemon daemon;
    daemon.major = c.daemon_major;
    Server server;
    Serve(server, &daemon);

    v1::HelloResponse hello;
    // A marker that would be lost if a refused handshake wrote to *hello.
    hello.set_epoch("untouched");
    auto conn = DialDaemon(ctx::Background(), &hello);
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().message(), c.want);
    EXPECT_TRUE(errs::Is(conn.error(), ErrProtocolMismatch));
    EXPECT_EQ(hello.epoch(), "untouched");
    server.Stop(1s);
  }
}

TEST_P(DialTest, TheFirstUpgradeDetailWins) {
  google::rpc::Status rich;
  // A detail of another type comes first, with "side" and "client" as its contents, to show that
  // details are chosen by type. Of the two UpgradeRequired details after it, the earlier one,
  // "daemon", must be reported.
  v1::Setting other;
  other.set_key("side");
  other.set_value("client");
  rich.add_details()->PackFrom(other);
  v1::UpgradeRequired daemon_side;
  daemon_side.set_side("daemon");
  rich.add_details()->PackFrom(daemon_side);
  v1::UpgradeRequired client_side;
  client_side.set_side("client");
  rich.add_details()->PackFrom(client_side);

  FakeDaemon daemon;
  daemon.answer = grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "refused", rich.SerializeAsString());
  Server server;
  Serve(server, &daemon);
  auto conn = DialDaemon();
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().message(), "protocol mismatch with daemon: upgrade the daemon");
}

TEST_P(DialTest, OtherRefusalsAreFailedHellos) {
  google::rpc::Status rich;
  v1::UpgradeRequired upgrade;
  upgrade.set_side("daemon");
  rich.add_details()->PackFrom(upgrade);

  struct Case {
    const char* name;
    bool detail;                        // for the daemon's own refusal
    std::optional<grpc::Status> answer;
    std::string want;
  };
  // In each case UpgradeSide finds nothing, for a different reason: no details, a code other than
  // FailedPrecondition, or details that fail to parse. The error is then the plain status behind
  // "hello: ", and not a protocol mismatch.
  const Case cases[] = {
      {"refusal without its detail", false, std::nullopt,
       "hello: rpc error: code = FailedPrecondition desc = "
       "client protocol 1 is older than daemon protocol 2; upgrade the client"},
      {"detail under another code", true,
       grpc::Status(grpc::StatusCode::UNAVAILABLE, "busy", rich.SerializeAsString()),
       "hello: rpc error: code = Unavailable desc = busy"},
      {"details that do not parse", true,
       grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "odd", "\xff\xff\xff"),
       "hello: rpc error: code = FailedPrecondition desc = odd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon daemon;
    // Matters only to the first case; the other two replace the version rule with their own
    // answer.
    daemon.major = 2;
    daemon.detail = c.detail;
    daemon.answer = c.answer;
    Server server;
    Serve(server, &daemon);

    auto conn = DialDaemon();
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().message(), c.want);
    EXPECT_FALSE(errs::Is(conn.error(), ErrProtocolMismatch));
    server.Stop(1s);
  }
}

TEST_P(DialTest, ADaemonWithoutHelloIsAFailedHello) {
  v1::UnimplementedSystemServiceServer old;
  Server server;
  Serve(server, &old);
  auto conn = DialDaemon();
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().message(), "hello: rpc error: code = Unimplemented desc = method Hello not implemented");
  // The status code can still be read through the "hello" wrapping.
  EXPECT_EQ(Code(conn.error()), grpc::StatusCode::UNIMPLEMENTED);
}

TEST_P(DialTest, NoDaemonIsUnavailable) {
  // Nothing was served, so no socket exists at path_. Only the start of the message is compared,
  // leaving the transport's own description open.
  auto conn = DialDaemon();
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().message().rfind("hello: rpc error: code = Unavailable desc = ", 0), 0u) << conn.error();
  EXPECT_EQ(Code(conn.error()), grpc::StatusCode::UNAVAILABLE);
  EXPECT_FALSE(errs::Is(conn.error(), ErrProtocolMismatch));
}

TEST_P(DialTest, TheContextBoundsTheCall) {
  FakeDaemon daemon;
  daemon.hold = true;
  Server server;
  Serve(server, &daemon);

  // Ended before the call.
  auto [canceled, cancel_now] = ctx::WithCancel(ctx::Background());
  // Both dials check the context before connecting, so this attempt never reaches the daemon and
  // leaves arrived unset for the second half.
  cancel_now();
  auto conn = DialDaemon(canceled);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().message(), "hello: context canceled");
  EXPECT_TRUE(errs::Is(conn.error(), ctx::ErrCanceled));

  // Ended while the daemon holds the call.
  auto [live, cancel] = ctx::WithCancel(ctx::Background());
  // The dial blocks until its call ends, so it runs on another thread. Waiting for arrived makes
  // sure that cancel hits a call in progress and not the check made before connecting.
  auto dialled = std::async(std::launch::async, [&, live = live] { return DialDaemon(live); });
  daemon.arrived.get_future().wait();
  cancel();
  conn = dialled.get();
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().message(), "hello: context canceled");
  EXPECT_TRUE(errs::Is(conn.error(), ctx::ErrCanceled));
}

TEST_P(DialTest, AnExpiredDeadlineEndsTheCall) {
  FakeDaemon daemon;
  daemon.hold = true;
  Server server;
  Serve(server, &daemon);
  // The daemon never answers, so only the deadline can end the call. Whether the call or the
  // context notices it first, the error must be the same.
  auto [short_ctx, cancel] = ctx::WithTimeout(ctx::Background(), 100ms);
  auto conn = DialDaemon(short_ctx);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().message(), "hello: context deadline exceeded");
  EXPECT_TRUE(errs::Is(conn.error(), ctx::ErrDeadlineExceeded));
  cancel();
}

// Calls sent with the Hello: each gets its own answer when the handshake
// passes, and a refused handshake fails as it does alone.
TEST(DialClientTest, CallsGoWithTheHello) {
  testsupport::TempDir tmp;
  const std::string path = tmp.path() + "/orvikd.sock";
  // Major 1 passes the handshake and major 2 is refused, with the same extra call sent along both
  // times.
  for (uint32_t major : {1u, 2u}) {
    SCOPED_TRACE(major);
    FakeDaemon daemon;
    daemon.major = major;
    Server server;
    auto l = unixsock::Listen(path);
    ASSERT_TRUE(l.ok()) << l.error();
    server.RegisterService(&daemon);
    ASSERT_TRUE(server.Start(unixsock::PeerListener(std::move(*l), log::Logger())).ok());

    std::string answer = "untouched";
    h2rpc::Client::Unary with[] = {{.path = "/corvane.v1.SystemService/Status", .request = "", .response = &answer}};
    v1::HelloResponse hello;
    auto conn = DialClient(ctx::Background(), path, "orvik", "0.1.0", &hello, with);
    if (major == 1) {
      ASSERT_TRUE(conn.ok()) << conn.error();
      EXPECT_EQ(hello.daemon_version(), "9.8.7");
      // The extra call's own failure reaches the caller through with and does not fail the dial.
      EXPECT_EQ(with[0].status.code, h2rpc::Code::kUnimplemented);
      EXPECT_EQ(with[0].status.message, "method Status not implemented");
    } else {
      ASSERT_FALSE(conn.ok());
      EXPECT_EQ(conn.error().message(), "protocol mismatch with daemon: upgrade the client");
    }
    // Batching still sends a single Hello, whether it is accepted or refused.
    EXPECT_EQ(daemon.requests().size(), 1u);
    server.Stop(1s);
  }
}

// The name function makes the two runs end in /Grpc and /Own instead of /0 and /1, so a failure
// shows which client it came from.
INSTANTIATE_TEST_SUITE_P(Clients, DialTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Own" : "Grpc"; });

}  // namespace
}  // namespace corvane::rpc
