/*
 * Checks the transport in two ways: tables run over the pure helpers, and fixture tests that send
 * real HTTPS requests to a local fake server. The fixture supplies the fake, a token and a
 * Transport() maker; a test sets a handler, makes a call, then looks at the result and at the
 * requests or connections the fake counted. Those counts show what a returned error alone cannot,
 * such as that a refused token or an untrusted certificate stopped the request before it was sent.
 */
#include "core/internal/github/http_transport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/internal/forge/errors.h"
#include "core/internal/github/test_github.h"

namespace corvane::github {
namespace {

using HTTPTransportTest = FakeGitHubTest;

// 2026-03-10 12:00:00 UTC, the instant that the valid ParseExpiry rows spell in different zones
// and the base for the rate limit times below.
const clock::Time kNow = clock::Time::FromUnix(1773144000, 0);

// The "GitHub.com" row pins down that the public host is matched with case. RESTURL is called with
// and without the leading slash and must give one URL.
TEST(HTTPTransportEndpoints, Table) {
  struct Case {
    std::string host, graphql, user;
  };
  const Case cases[] = {
      {"github.com", "https://api.github.com/graphql", "https://api.github.com/user"},
      {"ghe.example", "https://ghe.example/api/graphql", "https://ghe.example/api/v3/user"},
      {"ghe.example:8443", "https://ghe.example:8443/api/graphql", "https://ghe.example:8443/api/v3/user"},
      {"GitHub.com", "https://GitHub.com/api/graphql", "https://GitHub.com/api/v3/user"},
  };
  for (const Case& c : cases) {
    HTTPTransport t({.host = c.host});
    EXPECT_EQ(t.GraphQLURL(), c.graphql);
    EXPECT_EQ(t.RESTURL("user"), c.user);
    EXPECT_EQ(t.RESTURL("/user"), c.user);
  }
}

// The refused names cover both ends of the name, a slash, a space, an empty port, a port of six
// digits and a bracketed IPv6 address.
TEST(ValidHost, Table) {
  for (std::string ok : {"github.com", "forge.example:8443", "a", "A-b.c"}) EXPECT_TRUE(ValidHost(ok)) << ok;
  for (std::string bad : {"", "-ghe.example", "ghe.example-", "ghe/example", "ghe.example:", "ghe.example:123456",
                          "ghe .example", "[::1]"}) {
    EXPECT_FALSE(ValidHost(bad)) << bad;
  }
}

TEST(ParseExpiry, Table) {
  struct Case {
    std::string value;
    clock::Time want;
  };
  // The two offset rows test the sign: 13:00 at +0100 and 11:30 at -0030 are both 12:00 UTC. The
  // last row has a readable form but a day February lacks, and must give the zero time.
  const Case cases[] = {
      {"2026-03-10 12:00:00 UTC", kNow},
      {"2026-03-10 13:00:00 +0100", kNow},
      {"2026-03-10 11:30:00 -0030", kNow},
      {"2026-03-10T12:00:00Z", kNow},
      {"2026-03-10T14:00:00+02:00", kNow},
      {"", clock::Time()},
      {"next tuesday", clock::Time()},
      {"2026-02-30 12:00:00 UTC", clock::Time()},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseExpiry(c.value), c.want) << c.value;
}

TEST(ParseScopes, Table) {
  EXPECT_EQ(ParseScopes("repo, read:org"), (std::vector<std::string>{"repo", "read:org"}));
  EXPECT_EQ(ParseScopes(" , repo,,"), (std::vector<std::string>{"repo"}));
  EXPECT_TRUE(ParseScopes("").empty());
}

// Each row is judged twice: by ClassifyHTTPStatus with the fixed kNow, where times can be compared
// exactly, and through the transport, which uses the real clock.
TEST_F(HTTPTransportTest, StatusTable) {
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string path;
    errs::Error sentinel;
    std::optional<clock::Time> rate_until;
    std::string text;
  };
  // A default errs::Error() means the row names no sentinel, and an empty text means the message
  // is not compared. The row with "soon" and "0" has two unusable times and so falls back to 60
  // seconds, yet Retry-After being there still makes it a rate limit.
  const Case cases[] = {
      {401, {}, "user", forge::ErrUnauthorized, {}, "forge: unauthorized"},
      {403, {{"X-GitHub-SSO", "required; url=https://x"}}, "user", forge::ErrOrgNotApproved, {}, ""},
      {403, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1773147600"}}, "user", errs::Error(),
       clock::Time::FromUnix(1773147600, 0), ""},
      {403, {{"Retry-After", "30"}}, "user", errs::Error(), kNow.Add(std::chrono::seconds(30)), ""},
      {403, {{"X-RateLimit-Remaining", "12"}}, "user", forge::ErrMissingPermission, {}, ""},
      {403, {{"Retry-After", "soon"}, {"X-RateLimit-Reset", "0"}}, "user", errs::Error(),
       kNow.Add(std::chrono::seconds(60)), ""},
      {429, {}, "user", errs::Error(), kNow.Add(std::chrono::seconds(60)), ""},
      {404, {}, "repos/o/r/stacks?pull_request=1", forge::ErrStacksDisabled, {}, ""},
      {404, {}, "user", errs::Error(), {}, "github: unexpected HTTP status 404"},
      {500, {}, "user", errs::Error(), {}, "github: unexpected HTTP status 500"},
  };
  for (const Case& c : cases) {
    HttpResponse r;
    r.status = c.status;
    for (const auto& [k, v] : c.headers) r.headers.emplace_back(std::string(k), v);
    // Header names are kept in lower case in an HttpResponse, so a hand-made one has to follow
    // suit for the lookups to find them.
    for (auto& [k, v] : r.headers) {
      for (char& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    errs::Error err = ClassifyHTTPStatus(r, c.path, kNow);
    SCOPED_TRACE(std::to_string(c.status) + " " + c.path);
    if (!c.sentinel.ok()) {
      EXPECT_TRUE(errs::Is(err, c.sentinel)) << err;
    }
    if (c.rate_until) {
      ASSERT_NE(forge::RateLimitOf(err), nullptr) << err;
      EXPECT_EQ(forge::RateLimitOf(err)->until, *c.rate_until);
    }
    if (!c.text.empty()) {
      EXPECT_EQ(err.message(), c.text);
    }

    // The same answer through the transport, over HTTPS.
    fake_.SetHandler([&](const FakeRequest&) { return FakeReply{c.status, c.headers, "{\"message\":\"no\"}"}; });
    auto got = Transport()->REST(ctx::Background(), c.path);
    ASSERT_FALSE(got.ok());
    if (!c.sentinel.ok()) {
      EXPECT_TRUE(errs::Is(got.error(), c.sentinel)) << got.error();
    }
    // Only a reset header gives an absolute time. The Retry-After and fallback rows count from the
    // moment of the call, so their times cannot be compared with ones based on kNow.
    if (c.rate_until && c.status == 403 && c.headers.size() == 2 && c.headers[0].first == "X-RateLimit-Remaining") {
      EXPECT_EQ(forge::RateLimitOf(got.error())->until, *c.rate_until);
    }
    // Compared as a yes or no in both directions, so a row without a time must not come back as a
    // rate limit either.
    EXPECT_EQ(c.rate_until.has_value(), forge::RateLimitOf(got.error()) != nullptr);
    EXPECT_NE(HeaderOf(got.error()), nullptr);
  }
}

TEST_F(HTTPTransportTest, TokensRefusedBeforeAnyRequest) {
  struct Case {
    std::string token;
    errs::Error sentinel;
    std::string text;
  };
  // The literals with \x01 and \x7f are split in two because b and c are hex digits and would
  // otherwise be read as part of the escape.
  const Case cases[] = {
      {"", forge::ErrNoCredential, "forge: no credential for host"},
      {"ghp_abc\n", forge::ErrUnauthorized, "forge: unauthorized: token is malformed"},
      {"ghp_a\x01" "bc", forge::ErrUnauthorized, "forge: unauthorized: token is malformed"},
      {"ghp_a bc", forge::ErrUnauthorized, "forge: unauthorized: token is malformed"},
      {"ghp_a\x7f" "bc", forge::ErrUnauthorized, "forge: unauthorized: token is malformed"},
  };
  for (const Case& c : cases) {
    token_ = c.token;
    auto got = Transport()->GraphQL(ctx::Background(), "query { viewer { login } }", {});
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(errs::Is(got.error(), c.sentinel));
    EXPECT_EQ(got.error().message(), c.text);
  }
  EXPECT_TRUE(fake_.Requests().empty());
  // token_ still holds the last malformed token, yet the error names the host, which shows that
  // the host is checked first.
  auto bad_host = Transport("bad/host")->REST(ctx::Background(), "user");
  EXPECT_EQ(bad_host.error().message(), "github: invalid host \"bad/host\"");
  EXPECT_TRUE(fake_.Requests().empty());
}

TEST_F(HTTPTransportTest, RedirectRefused) {
  // The redirect's target would answer 200, so a client that followed it would make the call
  // succeed and the request count two.
  fake_.SetHandler([](const FakeRequest& r) {
    if (r.target == "/elsewhere") return FakeReply{200, {}, "{}"};
    return FakeReply{302, {{"Location", "/elsewhere"}}, ""};
  });
  auto got = Transport()->REST(ctx::Background(), "user");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "github: refusing to follow a redirect");
  EXPECT_FALSE(errs::Is(got.error(), forge::ErrOffline));
  EXPECT_EQ(fake_.Requests().size(), 1u);
}

TEST_F(HTTPTransportTest, AnswerSizeLimit) {
  fake_.SetHandler([](const FakeRequest& r) {
    // The fixture's host is not the public one, so REST paths arrive under "/api/v3/".
    size_t size = r.target == "/api/v3/exact" ? kMaxAnswer : kMaxAnswer + 1;
    return FakeReply{200, {{"X-OAuth-Scopes", "repo"}}, std::string(size, 'x')};
  });
  auto exact = Transport()->REST(ctx::Background(), "exact");
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->body.size(), kMaxAnswer);
  // One byte over the limit. The scopes must still be readable from the error, since the header is
  // taken from the answer before its size is judged.
  auto over = Transport()->REST(ctx::Background(), "over");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "github: response larger than 8388608 bytes");
  ASSERT_NE(HeaderOf(over.error()), nullptr);
  EXPECT_EQ(HeaderOf(over.error())->scopes, (std::vector<std::string>{"repo"}));
  // The connection after an abandoned answer still serves.
  EXPECT_TRUE(Transport()->REST(ctx::Background(), "exact").ok());
}

TEST_F(HTTPTransportTest, ConnectionsAreKeptAlive) {
  fake_.SetHandler([](const FakeRequest&) { return FakeReply{200, {}, "{}"}; });
  // One transport makes all five calls in turn. Without a shared HttpClient it would make a new
  // one per call, and the fake would count five connections.
  auto t = Transport();
  for (int i = 0; i < 5; i++) ASSERT_TRUE(t->REST(ctx::Background(), "user").ok());
  EXPECT_EQ(fake_.Connections(), 1);
}

TEST_F(HTTPTransportTest, UnreachableAndUntrusted) {
  // A port nobody listens on: take one, then close it.
  int port;
  {
    testsupport::TempDir other;
    FakeGitHub closed(other.path(), nullptr);
    // The port number outlives the block, but the server does not: it is destroyed at the closing
    // brace, so the connection below finds no listener.
    port = closed.port();
  }
  // base_url sends the request to the local port, while host only has to pass ValidHost and choose
  // the "/api/v3" form.
  HTTPTransport refused({.host = "ghe.example",
                         .token = [] { return std::pair(std::string("t"), true); },
                         .client = http_,
                         .base_url = "https://127.0.0.1:" + std::to_string(port)});
  auto got = refused.REST(ctx::Background(), "user");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errs::Is(got.error(), forge::ErrOffline)) << got.error();

  // A client that does not trust the test CA.
  HTTPTransport untrusted({.host = "ghe.example",
                           .token = [] { return std::pair(std::string("t"), true); },
                           .client = std::make_shared<HttpClient>(HttpClient::Options{.ca_file = "/nonexistent"}),
                           .base_url = fake_.url()});
  got = untrusted.REST(ctx::Background(), "user");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errs::Is(got.error(), forge::ErrOffline)) << got.error();
  // The second client fails while setting up TLS, before any HTTP request could reach the fake.
  EXPECT_TRUE(fake_.Requests().empty());
}

TEST_F(HTTPTransportTest, TrustsSSLCertFile) {
  fake_.SetHandler([](const FakeRequest&) { return FakeReply{200, {}, "{}"}; });
  const char* old = getenv("SSL_CERT_FILE");
  // Copied at once, because setenv may invalidate the pointer getenv returned; afterwards old is
  // only compared with null.
  std::string saved = old != nullptr ? old : "";
  setenv("SSL_CERT_FILE", fake_.ca_file().c_str(), 1);
  // The variable holds the test's file only while the client is constructed and is restored before
  // the request. The call therefore succeeds only if the constructor picked up the value.
  auto client = std::make_shared<HttpClient>(HttpClient::Options{});
  if (old != nullptr) {
    setenv("SSL_CERT_FILE", saved.c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
  HTTPTransport t({.host = "ghe.example",
                   .token = [] { return std::pair(std::string("t"), true); },
                   .client = client,
                   .base_url = fake_.url()});
  auto got = t.REST(ctx::Background(), "user");
  EXPECT_TRUE(got.ok()) << got.error();
}

TEST_F(HTTPTransportTest, CancelledContextEndsTheRequest) {
  // The fake's thread may still be waking when the test returns: it owns a
  // share of what it waits on.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
  };
  auto gate = std::make_shared<Gate>();
  fake_.SetHandler([gate](const FakeRequest&) {
    std::unique_lock lock(gate->mu);
    // The 30 second bound lets the fake's thread finish even if the release never comes.
    gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->release; });
    return FakeReply{200, {}, "{}"};
  });
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  std::thread canceller([&, cancel = cancel] {
    // Cancelling waits until the fake has the request, so the test covers a call already waiting
    // for its answer and not one that was cancelled before sending.
    testsupport::WaitUntil("the request arrives", [&] { return !fake_.Requests().empty(); });
    cancel();
  });
  auto got = Transport()->REST(c, "user");
  // The join comes before any ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable ends the process.
  canceller.join();
  {
    // The flag is set under the mutex so that the change cannot slip between the handler's test of
    // it and its wait, which would lose the wakeup.
    std::lock_guard lock(gate->mu);
    gate->release = true;
  }
  gate->cv.notify_all();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "github: context canceled");
  EXPECT_FALSE(errs::Is(got.error(), forge::ErrOffline));
}

TEST_F(HTTPTransportTest, NoTokenInAnyMessage) {
  std::vector<std::string> messages;
  for (int status : {401, 403, 404, 429, 500, 302}) {
    fake_.SetHandler([&](const FakeRequest& r) {
      // The body echoes the Authorization header, so a message that quoted the answer would
      // contain the token. Location matters only to the 302, which takes the redirect path; the
      // other statuses go through ClassifyHTTPStatus.
      return FakeReply{status, {{"Location", "/x"}}, "{\"echo\":\"" + r.Header("authorization") + "\"}"};
    });
    auto got = Transport()->GraphQL(ctx::Background(), "query { viewer { login } }", {});
    messages.push_back(got.error().message());
  }
  for (const std::string& m : messages) EXPECT_EQ(m.find(token_), std::string::npos) << m;
}

}  // namespace
}  // namespace corvane::github
