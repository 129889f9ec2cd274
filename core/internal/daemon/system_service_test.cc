/*
 * Checks the system service at two levels. Most tests call the handlers directly on a test
 * server's state and then look at the response, the returned error and the events left on the bus.
 * The last two start a real RPC server on a Unix socket in a temporary directory and go through a
 * client, to cover what handlers alone cannot show: how errors become statuses, how calls are
 * logged and counted, and which calls need a worker. Derived fixtures differ only in the config
 * text they start from.
 */
#include "core/internal/daemon/system_service.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "core/internal/daemon/test_server.h"
#include "core/internal/rpc/client.h"
#include "core/internal/rpc/dial.h"
#include "core/internal/rpc/server.h"
#include "core/internal/rpc/status.h"
#include "core/internal/sync/worker_pool.h"
#include "core/internal/testsupport/file.h"
#include "core/internal/testsupport/temp_dir.h"
#include "core/internal/unixsock/listener.h"
#include "corvane/v1/event.pb.h"
#include "google/rpc/status.pb.h"

namespace corvane::daemon {
namespace {

using namespace std::chrono_literals;

// The side named by the UpgradeRequired detail of err's status, if any.
std::string UpgradeSide(const errs::Error& err) {
  // Each way to fail has its own placeholder, so a failed comparison shows how far the decoding
  // got: no status, bytes that do not parse, or no detail of the wanted type. Missing detail bytes
  // parse as an empty message and so end in the last one.
  auto status = rpc::FindStatus(err);
  if (!status) return "<no status>";
  google::rpc::Status rich;
  if (!rich.ParseFromString(status->details)) return "<no details>";
  for (const auto& detail : rich.details()) {
    v1::UpgradeRequired upgrade;
    if (detail.UnpackTo(&upgrade)) return upgrade.side();
  }
  return "<no detail>";
}

// A test server with the service on top; the config text is what the server's settings and agents
// are read from, and a derived fixture passes its own.
class SystemServiceTest : public ::testing::Test {
 protected:
  explicit SystemServiceTest(const std::string& config = "") : t_(config) {}

  Call NewCall() { return Call{ctx::Background(), 1}; }

  // Events published so far that a subscriber from the start would get.
  std::vector<v1::Event> Published() {
    // Reads from sequence 0 in the bus's own epoch, so events published before this call are
    // replayed. No snapshot function is given. The loop then takes what is ready without blocking.
    auto sub = t_.bus().Subscribe(ctx::Background(), t_.bus().Epoch(), 0, nullptr);
    EXPECT_TRUE(sub.ok());
    std::vector<v1::Event> out;
    while (auto event = (*sub)->TryNext()) out.push_back(*event);
    return out;
  }

  // Must stay ahead of service_, which is built from t_.s and refers to it until it is destroyed.
  TestServer t_;
  SystemService service_{t_.s};
};

TEST_F(SystemServiceTest, HelloAcceptsEveryMinorOfMajorOne) {
  // The daemon's minor is 10, so these lie below it, at it and above it; the answer names the
  // daemon's own minor whatever the client sent.
  for (uint32_t minor : {0u, 3u, 10u, 99u}) {
    v1::HelloRequest req;
    req.set_protocol_major(1);
    req.set_protocol_minor(minor);
    v1::HelloResponse resp;
    ASSERT_TRUE(service_.HandleHello(req, &resp).ok());
    EXPECT_EQ(resp.daemon_version(), "0.1.0");
    EXPECT_EQ(resp.protocol_major(), 1u);
    EXPECT_EQ(resp.protocol_minor(), 10u);
    EXPECT_EQ(resp.epoch(), t_.bus().Epoch());
    EXPECT_EQ(resp.host_id(), "abcdefghijkl");
  }
}

TEST_F(SystemServiceTest, HelloRefusesOtherMajors) {
  struct Case {
    uint32_t major;
    std::string message, side;
  };
  // One major on the older side and two on the newer, the nearest and one further off, so that the
  // wording and the side to upgrade are both checked.
  for (const Case& c : {Case{0, "client protocol 0 is older than daemon protocol 1; upgrade the client", "client"},
                        Case{2, "client protocol 2 is newer than daemon protocol 1; upgrade the daemon", "daemon"},
                        Case{7, "client protocol 7 is newer than daemon protocol 1; upgrade the daemon", "daemon"}}) {
    v1::HelloRequest req;
    req.set_protocol_major(c.major);
    v1::HelloResponse resp;
    errs::Error err = service_.HandleHello(req, &resp);
    EXPECT_EQ(rpc::Code(err), grpc::StatusCode::FAILED_PRECONDITION) << c.major;
    EXPECT_EQ(rpc::FindStatus(err)->message, c.message);
    EXPECT_EQ(UpgradeSide(err), c.side);
  }
}

TEST_F(SystemServiceTest, UpdateSettingStoresAndPublishes) {
  v1::UpdateSettingRequest req;
  req.set_key("attachment_max_age");
  // Stored in normal form: 90 minutes come back as "1h30m0s".
  req.set_value("90m");
  v1::UpdateSettingResponse resp;
  ASSERT_TRUE(service_.HandleUpdateSetting(NewCall(), req, &resp).ok());
  EXPECT_EQ(resp.setting().value(), "1h30m0s");
  EXPECT_EQ(resp.setting().source(), v1::SETTING_SOURCE_STORED);

  // A reset answers the default, whatever value comes with it.
  req.set_reset_to_default(true);
  // The request still holds "90m" from above, which shows that the reset wins over the value.
  ASSERT_TRUE(service_.HandleUpdateSetting(NewCall(), req, &resp).ok());
  EXPECT_EQ(resp.setting().value(), "24h0m0s");
  EXPECT_EQ(resp.setting().source(), v1::SETTING_SOURCE_DEFAULT);

  std::vector<v1::Event> events = Published();
  // One event for each accepted change, in the order of the changes.
  ASSERT_EQ(events.size(), 2u);
  ASSERT_TRUE(events[0].has_settings_changed());
  const auto& first = events[0].settings_changed().settings();
  // Each event carries the full list sorted by key, which puts attachment_max_age first. A new
  // setting changes this count and the one in the config file test, and a key sorting earlier also
  // moves the index.
  ASSERT_EQ(first.size(), 14);
  EXPECT_EQ(first[0].key(), "attachment_max_age");
  EXPECT_EQ(first[0].value(), "1h30m0s");
  EXPECT_EQ(events[1].settings_changed().settings()[0].value(), "24h0m0s");
}

TEST_F(SystemServiceTest, UpdateSettingRefusals) {
  struct Case {
    std::string key, value;
    errs::Error sentinel;
  };
  // The first key does not exist; the second does, but "soon" is no duration. The two must stay
  // apart as different errors.
  for (const Case& c : {Case{"no_such_key", "1", settings::ErrUnknownKey},
                        Case{"attachment_max_age", "soon", settings::ErrInvalid}}) {
    v1::UpdateSettingRequest req;
    req.set_key(c.key);
    req.set_value(c.value);
    v1::UpdateSettingResponse resp;
    errs::Error err = service_.HandleUpdateSetting(NewCall(), req, &resp);
    EXPECT_TRUE(errs::Is(err, c.sentinel)) << err;
  }
  EXPECT_TRUE(Published().empty());
}

// Starts the server with shell_integration fixed to false by its config file.
class PinnedSettingTest : public SystemServiceTest {
 protected:
  PinnedSettingTest() : SystemServiceTest("shell_integration = false\n") {}
};

TEST_F(PinnedSettingTest, AKeyOfTheConfigFileIsRefusedAndNothingIsPublished) {
  // Both ways to change the key are tried, since a reset must not get past the config file either.
  for (bool reset : {false, true}) {
    v1::UpdateSettingRequest req;
    req.set_key("shell_integration");
    req.set_value("true");
    req.set_reset_to_default(reset);
    v1::UpdateSettingResponse resp;
    errs::Error err = service_.HandleUpdateSetting(NewCall(), req, &resp);
    EXPECT_EQ(rpc::Code(err), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(rpc::FindStatus(err)->message, "shell_integration is set in config.toml");
  }
  EXPECT_TRUE(Published().empty());

  v1::GetSettingsResponse all;
  ASSERT_TRUE(service_.HandleGetSettings(&all).ok());
  ASSERT_EQ(all.settings().size(), 14);
  // Strictly rising keys prove both the order and that no key is listed twice.
  for (int i = 1; i < all.settings().size(); ++i) EXPECT_LT(all.settings(i - 1).key(), all.settings(i).key());
  for (const v1::Setting& s : all.settings()) {
    if (s.key() != "shell_integration") continue;
    // Still the file's value: the refused "true" left no trace.
    EXPECT_EQ(s.value(), "false");
    EXPECT_EQ(s.source(), v1::SETTING_SOURCE_CONFIG_FILE);
  }
}

TEST_F(SystemServiceTest, TwoRestartsMakeOne) {
  v1::RestartRequest req;
  req.set_reason("upgrade");
  ASSERT_TRUE(service_.HandleRestart(req).ok());
  ASSERT_TRUE(service_.HandleRestart(req).ok());
  // Returns at once, because the flag is already set; without a recorded request the test would
  // hang here.
  EXPECT_EQ(t_.requests.Wait(), StopReason::kRestart);
  // Waiting does not take the request off, so a third one is still turned down.
  EXPECT_FALSE(t_.requests.Restart()) << "still the one pending";
}

TEST_F(SystemServiceTest, AgentsPrivacyAndStatus) {
  v1::ListAgentsResponse agents;
  ASSERT_TRUE(service_.HandleListAgents(&agents).ok());
  // With an empty config the list holds just the two agents every server starts with.
  ASSERT_EQ(agents.agents().size(), 2);
  EXPECT_EQ(agents.agents(0).name(), "claude");
  EXPECT_EQ(agents.agents(1).name(), "codex");
  EXPECT_FALSE(agents.agents(0).command().empty());
  EXPECT_EQ(agents.default_agent(), "claude");

  v1::CheckPrivacyResponse privacy;
  ASSERT_TRUE(service_.HandleCheckPrivacy(&privacy).ok());
  EXPECT_EQ(privacy.full_disk_access(), v1::CheckPrivacyResponse::ACCESS_UNKNOWN);

  v1::StatusResponse status;
  ASSERT_TRUE(service_.HandleStatus(&status).ok());
  // The commit is empty at this point, so Status falls back to the version.
  EXPECT_EQ(status.daemon_version(), "0.1.0");
  EXPECT_EQ(status.pid(), 4711);
  EXPECT_EQ(status.mode(), "detached");
  EXPECT_EQ(status.root(), t_.s.paths.Root);

  // A build's commit is what Status reports; Hello keeps the version the
  // clients compare with theirs.
  t_.s.commit = "v0.1.0-3-gabc1234";
  ASSERT_TRUE(service_.HandleStatus(&status).ok());
  EXPECT_EQ(status.daemon_version(), "v0.1.0-3-gabc1234");
  v1::HelloRequest hello;
  hello.set_protocol_major(1);
  v1::HelloResponse answer;
  ASSERT_TRUE(service_.HandleHello(hello, &answer).ok());
  EXPECT_EQ(answer.daemon_version(), "0.1.0");
}

class ConfiguredAgentTest : public SystemServiceTest {
 protected:
  // Adds a third agent beside the built-in two. Its prompt_args are what make prompt_on_argv true
  // below.
  ConfiguredAgentTest()
      : SystemServiceTest("[agents.aider]\ncommand = [\"aider\"]\nprompt_args = [\"--message\", \"{prompt}\"]\n") {}
};

TEST_F(ConfiguredAgentTest, AgentsAreListedByName) {
  v1::ListAgentsResponse agents;
  ASSERT_TRUE(service_.HandleListAgents(&agents).ok());
  ASSERT_EQ(agents.agents().size(), 3);
  EXPECT_EQ(agents.agents(0).name(), "aider");
  EXPECT_EQ(agents.agents(0).command(0), "aider");
  EXPECT_TRUE(agents.agents(0).prompt_on_argv());
  EXPECT_EQ(agents.agents(1).name(), "claude");
  EXPECT_EQ(agents.default_agent(), "claude");

  // Without an agent named claude there is no default.
  t_.s.user.Agents.erase("claude");
  // Needed because the handler appends and never unsets: without it the list would hold 3 + 2 = 5
  // agents and the default would still read "claude".
  agents.Clear();
  ASSERT_TRUE(service_.HandleListAgents(&agents).ok());
  EXPECT_EQ(agents.agents().size(), 2);
  EXPECT_EQ(agents.default_agent(), "");
}

// Over a real server: the frame maps errors, counts and logs every call.
TEST_F(SystemServiceTest, CallsPassThroughTheFrame) {
  testsupport::TempDir tmp;
  const std::string& dir = tmp.path();
  auto logger = log::Logger::Open(dir + "/log", log::Level::kDebug);
  ASSERT_TRUE(logger.ok());
  t_.s.log = *logger;
  {
    // The inner scope ends the connection and the server before the log and the counters are
    // checked.
    rpc::Server server(log::Logger{});
    server.RegisterService(&service_);
    server.AddInterceptor(CallInterceptor(t_.s));
    // Points at a local, so it is set back to null below before the server is destroyed.
    t_.s.rpc_server = &server;
    auto l = unixsock::Listen(dir + "/orvikd.sock");
    ASSERT_TRUE(l.ok()) << l.error();
    ASSERT_TRUE(server.Start(unixsock::PeerListener(std::move(*l), log::Logger())).ok());

    v1::HelloResponse hello;
    // Dialing makes the Hello call itself and fills in the answer; that is the Hello line looked
    // for in the log.
    auto conn = rpc::Dial(ctx::Background(), dir + "/orvikd.sock", "test", "1", &hello);
    ASSERT_TRUE(conn.ok()) << conn.error();
    EXPECT_EQ(hello.host_id(), "abcdefghijkl");

    auto stub = v1::SystemService::NewStub(*conn);
    grpc::ClientContext c;
    v1::UpdateSettingRequest req;
    req.set_key("no_such_key");
    v1::UpdateSettingResponse resp;
    grpc::Status status = stub->UpdateSetting(&c, req, &resp);
    // The handler returned a plain settings error; the frame gave it this code and kept its text
    // as the message.
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(status.error_message(), "settings: unknown key \"no_such_key\"");
    server.Stop(1s);
    t_.s.rpc_server = nullptr;
  }
  // Waits for the calls to be fully done, so that the count is back to zero and their log lines
  // are written before either is read.
  t_.s.inflight.Wait();
  EXPECT_EQ(t_.s.active.load(), 0);

  std::string text = testsupport::ReadFile(dir + "/log");
  EXPECT_NE(text.find(R"("msg":"call","method":"/corvane.v1.SystemService/Hello","code":"OK","duration":)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("msg":"call","method":"/corvane.v1.SystemService/UpdateSetting",)"
                      R"("code":"InvalidArgument")"),
            std::string::npos)
      << text;
}

// Hello and Status run on the thread that delivers them: a daemon whose
// workers are all taken still answers them, and refuses the other calls.
TEST_F(SystemServiceTest, HelloAndStatusNeedNoWorker) {
  testsupport::TempDir tmp;
  // Put back at the end, so that the fixture is torn down with the pool it was built with.
  sync::WorkerPool* workers = t_.s.workers;
  t_.s.workers = nullptr;  // every call that needs a worker is refused
  {
    rpc::Server server(log::Logger{});
    server.RegisterService(&service_);
    server.AddInterceptor(CallInterceptor(t_.s));
    t_.s.rpc_server = &server;
    auto l = unixsock::Listen(tmp.path() + "/orvikd.sock");
    ASSERT_TRUE(l.ok()) << l.error();
    ASSERT_TRUE(server.Start(unixsock::PeerListener(std::move(*l), log::Logger())).ok());

    v1::HelloResponse hello;
    auto conn = rpc::Dial(ctx::Background(), tmp.path() + "/orvikd.sock", "test", "1", &hello);
    // Dialing includes Hello, so success here already shows that the handshake ran without a
    // worker.
    ASSERT_TRUE(conn.ok()) << conn.error();
    EXPECT_EQ(hello.host_id(), "abcdefghijkl");

    auto stub = v1::SystemService::NewStub(*conn);
    grpc::ClientContext status_call;
    v1::StatusResponse status;
    ASSERT_TRUE(stub->Status(&status_call, v1::StatusRequest(), &status).ok());
    EXPECT_EQ(status.pid(), static_cast<int32_t>(t_.s.pid));

    grpc::ClientContext agents_call;
    v1::ListAgentsResponse agents;
    grpc::Status refused = stub->ListAgents(&agents_call, v1::ListAgentsRequest(), &agents);
    // ListAgents goes through Handle, and with no pool it is refused with the busy message before
    // its handler runs.
    EXPECT_EQ(refused.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_EQ(refused.error_message(), kBusy);
    server.Stop(1s);
    t_.s.rpc_server = nullptr;
  }
  t_.s.inflight.Wait();
  // A refused call must be counted out again like one that ran, or the count would stay above
  // zero.
  EXPECT_EQ(t_.s.active.load(), 0);
  t_.s.workers = workers;
}

}  // namespace
}  // namespace corvane::daemon
