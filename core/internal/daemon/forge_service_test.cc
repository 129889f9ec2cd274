// The forge service's sign-in operations against the fake GitHub, and its
// host operations' errors.
#include "core/internal/daemon/forge_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "core/internal/daemon/sign_ins.h"
#include "core/internal/daemon/test_server.h"
#include "core/internal/forgehosts/hosts.h"
#include "core/internal/github/fake_github.h"
#include "core/internal/rpc/status.h"
#include "core/internal/testsupport/wait.h"

namespace corvane::daemon {
namespace {

class ForgeServiceTest : public ::testing::Test {
 protected:
  ForgeServiceTest()
      : fake_(tmp_.path(), [this](const github::FakeRequest& r) { return Answer(r); }),
        http_(std::make_shared<github::HttpClient>(github::HttpClient::Options{.ca_file = fake_.ca_file()})),
        hosts_(forgehosts::Config{
            .Context = ctx::Background(),
            .Store = &t_.store(),
            .Bus = &t_.bus(),
            .Env = [] { return shellenv::Env{"PATH=/nonexistent"}; },
            .HTTPClient = http_,
            .Tasks = tasks_.get(),
        }),
        sign_ins_(SignInConfig{.ClientID = "test-client", .Hosts = &hosts_, .HTTPClient = http_, .Version = "1.0"}) {
    // An errs::Error is true when it holds an error, so EXPECT_FALSE means that the load
    // succeeded.
    EXPECT_FALSE(hosts_.Load(ctx::Background()));
    // service_ was built from t_.s before this body runs; both pointers must be in place before
    // Configure makes the first call.
    t_.s.forge_hosts = &hosts_;
    t_.s.sign_ins = &sign_ins_;
    host_ = "127.0.0.1:" + std::to_string(fake_.port());
    Configure(host_, v1::FORGE_KIND_GITHUB, v1::FORGE_METHOD_GH);
  }

  void Configure(const std::string& host, v1::ForgeKind kind, v1::ForgeMethod method) {
    v1::SetForgeHostRequest req;
    req.set_host(host);
    req.set_kind(kind);
    req.set_method(method);
    if (method == v1::FORGE_METHOD_TOKENS) req.add_credentials()->set_owner("a");
    v1::SetForgeHostResponse resp;
    ASSERT_FALSE(service_.HandleSetForgeHost(Call{ctx::Background()}, req, &resp));
  }

  // Plays GitHub for the three endpoints a sign-in uses: the device code, the token poll and the
  // login query. It takes mu_ because a test may call Script while a Finish on another thread is
  // polling.
  github::FakeReply Answer(const github::FakeRequest& r) {
    std::lock_guard lock(mu_);
    if (r.target == "/login/device/code") {
      return {200, {}, R"({"device_code":"dc","user_code":"WXYZ-1234","verification_uri":")" + verification_ +
                           R"(","interval":1,"expires_in":)" + std::to_string(lifetime_) + "}"};
    }
    if (r.target == "/login/oauth/access_token") {
      // With nothing scripted the user has not decided yet, so a Finish goes on polling until
      // Script supplies an answer or its context ends.
      if (answers_.empty()) return {200, {}, R"({"error":"authorization_pending"})"};
      std::string a = answers_.front();
      answers_.pop_front();
      return {200, {}, a};
    }
    if (r.target == "/api/graphql") return {200, {}, R"({"data":{"viewer":{"login":"octo"}}})"};
    return {404, {}, "{}"};
  }

  errs::Result<v1::StartSignInResponse> Start(const std::string& host) {
    v1::StartSignInRequest req;
    req.set_host(host);
    v1::StartSignInResponse resp;
    if (errs::Error err = service_.HandleStartSignIn(Call{ctx::Background()}, req, &resp)) return err;
    return resp;
  }

  // Blocks while the answers are pending; pass a cancellable context to get out early.
  errs::Result<v1::FinishSignInResponse> Finish(const std::string& id, ctx::Context c = ctx::Background()) {
    v1::FinishSignInRequest req;
    req.set_sign_in_id(id);
    v1::FinishSignInResponse resp;
    if (errs::Error err = service_.HandleFinishSignIn(Call{c}, req, &resp)) return err;
    return resp;
  }

  // Replaces whatever is left of the queue. Each token poll takes one answer from the front, and
  // once they are used up the polls are pending again.
  void Script(std::deque<std::string> answers) {
    std::lock_guard lock(mu_);
    answers_ = std::move(answers);
  }

  // The order of these members matters, as they are built from top to bottom: fake_ needs tmp_,
  // http_ needs the CA file of fake_, hosts_ needs t_, http_ and tasks_, and sign_ins_ needs
  // hosts_.
  testsupport::TempDir tmp_;
  TestServer t_;
  std::mutex mu_;
  std::string verification_ = "https://127.0.0.1/login/device";  // fixed below
  // Seconds, sent as expires_in with each device code; a test that changes it must do so before
  // Start.
  int lifetime_ = 900;
  std::deque<std::string> answers_;  // guarded by mu_
  github::FakeGitHub fake_;
  std::shared_ptr<github::HttpClient> http_;
  std::unique_ptr<loop::TaskLoop> tasks_ = *loop::TaskLoop::Start(2);
  forgehosts::Hosts hosts_;
  SignIns sign_ins_;
  ForgeService service_{t_.s};
  std::string host_;

  // The port is known only once fake_ is running, so the address is completed here. Without the
  // port it would not match host_.
  void SetUp() override { verification_ = "https://" + host_ + "/login/device"; }
};

TEST_F(ForgeServiceTest, SignInWaitsThroughPendingAndSlowDown) {
  auto started = Start(host_);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->user_code(), "WXYZ-1234");
  EXPECT_EQ(started->verification_uri(), "https://" + host_ + "/login/device");
  EXPECT_EQ(started->sign_in_id().size(), 12u);
  EXPECT_TRUE(started->has_expires_at());

  // Three polls take these in turn: pending, slow_down, then the token. Neither of the first two
  // may end the sign-in.
  Script({R"({"error":"authorization_pending"})", R"({"error":"slow_down","interval":1})",
          R"({"access_token":"gho_signed","token_type":"bearer","scope":"repo"})"});
  auto finished = Finish(started->sign_in_id());
  ASSERT_TRUE(finished.ok()) << finished.error();
  EXPECT_EQ(finished->token(), "gho_signed");
  EXPECT_EQ(finished->login(), "octo");
  // The last request is the login query made after the token arrived, so it must carry the new
  // token; the login "octo" comes from its reply.
  std::vector<github::FakeRequest> requests = fake_.Requests();
  EXPECT_EQ(requests.back().Header("authorization"), "Bearer gho_signed");
  EXPECT_EQ(requests.back().Header("user-agent"), "Corvane/1.0");

  // Done: the id is gone.
  auto again = Finish(started->sign_in_id());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(rpc::Code(again.error()), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(rpc::FindStatus(again.error())->message, "Unknown sign-in; start again");
}

// Both answers are final: Finish reports them with a text for the user, and the sign-in is
// dropped, so that a second Finish no longer finds its id.
TEST_F(ForgeServiceTest, DeniedAndExpiredCodesEndTheSignIn) {
  struct Case {
    std::string answer;
    std::string want;
  } cases[] = {
      {R"({"error":"access_denied"})", "Sign-in was denied"},
      {R"({"error":"expired_token"})", "The code expired; start again"},
  };
  for (const Case& c : cases) {
    auto started = Start(host_);
    ASSERT_TRUE(started.ok()) << started.error();
    Script({c.answer});
    auto finished = Finish(started->sign_in_id());
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(rpc::Code(finished.error()), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(rpc::FindStatus(finished.error())->message, c.want);
    EXPECT_EQ(rpc::Code(Finish(started->sign_in_id()).error()), grpc::StatusCode::NOT_FOUND);
  }
}

// Cancelling a Finish gives up only the wait, not the sign-in: the same id can be finished later.
// While one Finish is polling, another for the same id is turned away instead of sharing the poll.
TEST_F(ForgeServiceTest, ACancelledFinishLeavesTheSignInPendingAndASecondIsRefused) {
  auto started = Start(host_);
  ASSERT_TRUE(started.ok()) << started.error();
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  errs::Error first;
  // No answers are scripted, so this Finish stays in its polling loop until cancel. The thread
  // writes first, which may be read only after the join.
  std::thread polling([&, c = c] { first = Finish(started->sign_in_id(), c).error(); });
  // A token request seen by the fake proves that the first Finish holds the sign-in; without this
  // wait the second call could get there before it.
  ASSERT_TRUE(testsupport::WaitUntil("the first finish polls", [&] {
    for (const github::FakeRequest& r : fake_.Requests()) {
      if (r.target == "/login/oauth/access_token") return true;
    }
    return false;
  }));
  auto second = Finish(started->sign_in_id());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(rpc::Code(second.error()), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(rpc::FindStatus(second.error())->message, "Sign-in is already being finished");
  cancel();
  polling.join();
  EXPECT_TRUE(errs::Is(first, ctx::ErrCanceled)) << first;

  // The id from the original Start still works, and the next poll takes this token.
  Script({R"({"access_token":"gho_later"})"});
  auto finished = Finish(started->sign_in_id());
  ASSERT_TRUE(finished.ok()) << finished.error();
  EXPECT_EQ(finished->token(), "gho_later");
}

// Covers a host set up as GitLab, a host that was never set up, and a name with a space, which
// already fails as a DNS name.
TEST_F(ForgeServiceTest, RefusesHostsThatAreNotGitHub) {
  Configure("gitlab.example", v1::FORGE_KIND_GITLAB, v1::FORGE_METHOD_TOKENS);
  struct Case {
    std::string host;
    std::string want;
  } cases[] = {
      {"gitlab.example", "invalid forge configuration: gitlab.example is not a GitHub host"},
      {"other.example", "invalid forge configuration: other.example is not a GitHub host"},
      {"bad host", "invalid forge configuration: host \"bad host\" is not a DNS name"},
  };
  for (const Case& c : cases) {
    auto started = Start(c.host);
    ASSERT_FALSE(started.ok());
    EXPECT_TRUE(errs::Is(started.error(), forgehosts::ErrInvalid));
    EXPECT_EQ(started.error().message(), c.want);
  }
  // The refusals come before any network traffic: the fake has not seen a single request.
  EXPECT_TRUE(fake_.Requests().empty());
}

// Host, port and path all match here and only the scheme differs, so plain http is enough for the
// address to be refused.
TEST_F(ForgeServiceTest, RefusesAVerificationAddressOffTheHost) {
  verification_ = "http://" + host_ + "/login/device";
  auto started = Start(host_);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), "github sign-in: verification URI is not on the host");
}

// Pending sign-ins count against kMaxSignIns until their codes expire. The two seconds must
// outlast the loop that fills the places, yet be short enough to wait for.
TEST_F(ForgeServiceTest, AtMostSixteenPendingUntilOneExpires) {
  lifetime_ = 2;
  for (size_t i = 0; i < kMaxSignIns; i++) ASSERT_TRUE(Start(host_).ok());
  auto refused = Start(host_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(rpc::Code(refused.error()), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(rpc::FindStatus(refused.error())->message, "Too many sign-ins in progress");
  // Nothing is finished or cancelled here, so only expiry can free a place; Start is retried until
  // it succeeds.
  EXPECT_TRUE(testsupport::WaitUntil("an expired sign-in makes room", [&] { return Start(host_).ok(); }));
}

// The config has neither a client id nor an HTTP client, so Start has to refuse before it would
// send anything, even for github.com.
TEST(SignIns, AreNotOfferedWithoutAClientID) {
  TestServer t;
  forgehosts::Hosts hosts(forgehosts::Config{.Store = &t.store(), .Bus = &t.bus()});
  SignIns sign_ins(SignInConfig{.Hosts = &hosts});
  auto started = sign_ins.Start(ctx::Background(), "github.com");
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(rpc::Code(started.error()), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(rpc::FindStatus(started.error())->message, "Sign in with GitHub is not available in this build");
}

}  // namespace
}  // namespace corvane::daemon
