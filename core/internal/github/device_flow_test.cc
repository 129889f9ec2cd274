/*
 * Drives DeviceFlow's Start and Poll against a local HTTPS fake and checks three things: the
 * result, the requests the fake logged and the waits the flow asked for. The fixture's handler
 * answers the code request from start_reply_ and other requests from the replies_ queue, which a
 * test fills before it calls Poll. The handler runs on the fake's own thread, so the queue is
 * shared under mu_. Flows made by Flow() record their waits instead of sleeping, so long intervals
 * cost no time; CodesExpireWhileWaiting builds its own flow and really waits.
 */
#include "core/internal/github/device_flow.h"

#include <gtest/gtest.h>

#include <deque>

#include "core/internal/forge/errors.h"
#include "core/internal/github/test_github.h"

namespace corvane::github {
namespace {

using std::chrono::seconds;

class DeviceFlowTest : public FakeGitHubTest {
 protected:
  // The token endpoint answers from replies_, in order; the wait between
  // polls is recorded, not slept.
  void SetUp() override {
    fake_.SetHandler([this](const FakeRequest& r) {
      std::lock_guard lock(mu_);
      if (r.target == "/login/device/code") return start_reply_;
      // A drained queue keeps answering "authorization_pending". CodesExpireWhileWaiting depends
      // on this: it queues nothing and lets the validity run out.
      if (replies_.empty()) return FakeReply{200, {}, R"({"error":"authorization_pending"})"};
      FakeReply reply = replies_.front();
      replies_.pop_front();
      return reply;
    });
  }

  DeviceFlow Flow() {
    return DeviceFlow({.host = "ghe.example",
                       .client_id = "Iv1.test",
                       .client = http_,
                       .sleep =
                           [this](const ctx::Context& c, clock::Duration d) {
                             // Returning the context's error, not a plain success, lets a
                             // cancelled caller end the recorded wait as it would a real one.
                             waits_.push_back(d);
                             return c.Err();
                           },
                       .base_url = fake_.url()});
  }

  // Replaces the whole queue, so answers left from an earlier call cannot leak into the next Poll.
  void Answer(std::initializer_list<FakeReply> replies) {
    std::lock_guard lock(mu_);
    replies_.assign(replies);
  }

  static FakeReply Json200(const std::string& body) { return FakeReply{200, {}, body}; }

  // Feeds Poll directly, without a Start. The 5 s interval is the first value expected in waits_.
  DeviceCode Code() const { return DeviceCode{"dev-code", "ABCD-1234", "https://x/login/device", seconds(5), seconds(900)}; }

  std::mutex mu_;
  // The interval of 7 differs from the 5 s default, so the test of Start can tell a value read
  // from the reply from one filled in.
  FakeReply start_reply_ = Json200(
      R"({"device_code":"dev-code","user_code":"ABCD-1234","verification_uri":"https://ghe.example/login/device","expires_in":900,"interval":7})");
  std::deque<FakeReply> replies_;
  std::vector<clock::Duration> waits_;
};

TEST_F(DeviceFlowTest, StartSendsTheFormAndReadsTheCode) {
  auto code = Flow().Start(ctx::Background());
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code->device_code, "dev-code");
  EXPECT_EQ(code->user_code, "ABCD-1234");
  EXPECT_EQ(code->verification_uri, "https://ghe.example/login/device");
  EXPECT_EQ(code->interval, seconds(7));
  EXPECT_EQ(code->expires_in, seconds(900));
  const FakeRequest r = fake_.Requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/login/device/code");
  EXPECT_EQ(r.body, "client_id=Iv1.test");
  EXPECT_EQ(r.Header("Accept"), "application/json");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(DeviceFlowTest, StartAnswers) {
  struct Case {
    FakeReply reply;
    std::string text;  // empty: success with the defaults
  };
  // The first case sends zeros and must yield the defaults of 5 s and 15 minutes. The 503 counts
  // as unreachable while the 404 does not, hence the two wordings. The last body is 1048576 + 1
  // bytes, one past the limit, and must fail for its size before its blanks are judged as JSON.
  const Case cases[] = {
      {Json200(R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":0,"interval":0})"), ""},
      {Json200(R"({"device_code":"d","user_code":"u"})"), "github: device code response is incomplete"},
      {Json200(R"({"error":"unauthorized_client"})"), "github: device code refused: unauthorized_client"},
      {Json200("<html>"), "github: could not be reached: response is not valid JSON"},
      {FakeReply{503, {}, ""}, "github: could not be reached: HTTP status 503"},
      {FakeReply{404, {}, ""}, "github: unexpected HTTP status 404"},
      {FakeReply{302, {{"Location", "https://elsewhere/"}}, ""}, "github: refusing to follow a redirect"},
      {Json200(std::string(1048577, ' ')), "github: response larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    start_reply_ = c.reply;
    auto code = Flow().Start(ctx::Background());
    if (c.text.empty()) {
      ASSERT_TRUE(code.ok()) << code.error();
      EXPECT_EQ(code->interval, seconds(5));
      EXPECT_EQ(code->expires_in, std::chrono::minutes(15));
    } else {
      ASSERT_FALSE(code.ok()) << c.text;
      EXPECT_EQ(code.error().message(), c.text);
    }
  }
  // No base_url is given here, so the URL has to come from the host, and the space in it must be
  // refused.
  DeviceFlow bad({.host = "bad host", .client_id = "x", .client = http_});
  EXPECT_EQ(bad.Start(ctx::Background()).error().message(), "github: invalid host \"bad host\"");
}

TEST_F(DeviceFlowTest, PendingAndSlowDownThenToken) {
  Answer({Json200(R"({"error":"authorization_pending"})"), Json200(R"({"error":"slow_down","interval":10})"),
          Json200(R"({"error":"slow_down","interval":10})"), Json200(R"({"access_token":"gho_new"})")});
  auto token = Flow().Poll(ctx::Background(), Code());
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(*token, "gho_new");
  // A wait comes before each poll, the first one included. The pending answer leaves the interval
  // at 5, the first slow_down makes it 10 and the second 15. Taking over the reply's "interval":10
  // would give 10 twice, so the last value shows that 5 s are added instead.
  EXPECT_EQ(waits_, (std::vector<clock::Duration>{seconds(5), seconds(5), seconds(10), seconds(15)}));
  const FakeRequest r = fake_.Requests().back();
  EXPECT_EQ(r.target, "/login/oauth/access_token");
  // The fields come in key order because the form is a std::map, and the colons of the grant type
  // are percent-encoded as %3A.
  EXPECT_EQ(r.body,
            "client_id=Iv1.test&device_code=dev-code&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
}

TEST_F(DeviceFlowTest, EndingAnswers) {
  struct Case {
    std::vector<FakeReply> replies;
    // A default Error counts as ok and marks a case without a sentinel; the loop then compares the
    // message alone.
    errs::Error sentinel;
    std::string text;
  };
  FakeReply bad_gateway{502, {}, ""};
  const Case cases[] = {
      {{Json200(R"({"error":"access_denied"})")}, ErrSignInDenied, "github: sign-in was denied"},
      {{Json200(R"({"error":"authorization_pending"})"), Json200(R"({"error":"expired_token"})")}, ErrSignInExpired,
       "github: the sign-in code expired"},
      {{Json200(R"({"error":"incorrect_client_credentials"})")}, errs::Error(),
       "github: sign-in failed: incorrect_client_credentials"},
      {{Json200("{}")}, errs::Error(), "github: token response has neither a token nor an error"},
      {{FakeReply{404, {}, ""}}, errs::Error(), "github: unexpected HTTP status 404"},
      {{bad_gateway, bad_gateway, bad_gateway, bad_gateway, bad_gateway}, ErrSignInUnavailable,
       "github: could not be reached: HTTP status 502"},
      {{FakeReply{301, {{"Location", "/x"}}, ""}}, errs::Error(), "github: refusing to follow a redirect"},
  };
  for (const Case& c : cases) {
    {
      // The lock must be released before Poll runs: the handler takes mu_ on the fake's thread,
      // and holding it here would block the reply.
      std::lock_guard lock(mu_);
      replies_.assign(c.replies.begin(), c.replies.end());
    }
    auto token = Flow().Poll(ctx::Background(), Code());
    ASSERT_FALSE(token.ok()) << c.text;
    EXPECT_EQ(token.error().message(), c.text);
    if (!c.sentinel.ok()) {
      EXPECT_TRUE(errs::Is(token.error(), c.sentinel));
    }
  }
}

// Four failures stay below the limit of five. The pending answer resets the count, so the fifth
// failure overall is again the first in a row and the token still arrives. Seven answers mean
// seven waits.
TEST_F(DeviceFlowTest, FourUnreachablePollsAreWaitedOut) {
  FakeReply bad_gateway{502, {}, ""};
  Answer({bad_gateway, bad_gateway, bad_gateway, bad_gateway, Json200(R"({"error":"authorization_pending"})"),
          bad_gateway, Json200(R"({"access_token":"gho_ok"})")});
  auto token = Flow().Poll(ctx::Background(), Code());
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(*token, "gho_ok");
  EXPECT_EQ(waits_.size(), 7u);
}

TEST_F(DeviceFlowTest, CodesExpireWhileWaiting) {
  // The real wait: polls every second, codes valid for two.
  DeviceFlow flow({.host = "ghe.example", .client_id = "Iv1.test", .client = http_, .base_url = fake_.url()});
  DeviceCode code = Code();
  code.interval = seconds(1);
  code.expires_in = seconds(2);
  auto token = flow.Poll(ctx::Background(), code);
  ASSERT_FALSE(token.ok());
  EXPECT_TRUE(errs::Is(token.error(), ErrSignInExpired)) << token.error();
}

// The context is cancelled before Poll starts. The validity of the codes also ends a wait, so this
// keeps the two endings apart: the caller's own must not match ErrSignInExpired.
TEST_F(DeviceFlowTest, CallerCancelIsNotExpiry) {
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  auto token = Flow().Poll(c, Code());
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().message(), "github: sign-in wait: context canceled");
  EXPECT_FALSE(errs::Is(token.error(), ErrSignInExpired));
}

}  // namespace
}  // namespace corvane::github
