/*
 * Tests the URL rule alone through a table, then runs whole downloads against a server whose
 * answers come from a lambda in the test. The handler picks the status, headers and body by path
 * or by request header, so each outcome is set up by the URL or the tag that is fetched. The
 * checks read the returned result and, in one test, the requests the handler recorded.
 */
#include "core/internal/pricing/fetch.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/internal/testsupport/http_server.h"

namespace corvane::pricing {
namespace {

using testsupport::HttpRequest;
using testsupport::HttpResponse;
using testsupport::HttpServer;

TEST(CheckURLTest, Table) {
  struct Case {
    std::string url, err;
  } cases[] = {
      {"https://example.com/p.json", ""},
      {"http://localhost/p.json", ""},
      {"http://localhost:8080/p.json", ""},
      {"http://127.0.0.1/p.json", ""},
      {"http://127.9.9.9:1/p.json", ""},
      {"http://[::1]:8080/p.json", ""},
      {"http://example.com/p.json", "the URL must be https"},
      {"http://10.0.0.1/p.json", "the URL must be https"},
      {"ftp://example.com/p.json", "the URL must be https"},
      {"https://user:pw@example.com/p.json", "the URL must not carry credentials"},
      {"http://user@127.0.0.1/p.json", "the URL must not carry credentials"},
      {"https:///p.json", "the URL must be https"},
  };
  for (const Case& c : cases) {
    errs::Error err = CheckURL(c.url);
    // A nil error compares as the empty text, so an empty err in the table means the URL is
    // accepted.
    EXPECT_EQ(err ? err.message() : "", c.err) << c.url;
  }
}

TEST(FetchTest, BodyETagAndHeaders) {
  std::mutex mu;
  std::vector<HttpRequest> seen;
  HttpServer server([&](const HttpRequest& r) {
    std::lock_guard lock(mu);
    seen.push_back(r);
    // Presence of the header alone selects the 304, which carries no ETag; the second fetch must
    // therefore fill in the tag itself.
    if (r.Headers.count("if-none-match")) return HttpResponse{.Status = 304, .Headers = {}, .Body = ""};
    return HttpResponse{.Status = 200, .Headers = {{"ETag", "\"v1\""}}, .Body = "{}"};
  });
  Fetcher f{.URL = server.URL("/p.json"), .UserAgent = "Corvane/1.0", .TimeLimit = {}};
  auto got = f.Fetch(ctx::Background(), "");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->Body, "{}");
  EXPECT_EQ(got->ETag, "\"v1\"");
  EXPECT_FALSE(got->NotModified);

  auto again = f.Fetch(ctx::Background(), "\"v1\"");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again->NotModified);
  EXPECT_EQ(again->Body, "");
  EXPECT_EQ(again->ETag, "\"v1\"");  // the answer had none: the one sent

  // Taken only after both fetches: the handler needs the same mutex, so a fetch below this line
  // would stall.
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Headers["user-agent"], "Corvane/1.0");
  EXPECT_EQ(seen[0].Headers["accept"], "application/json");
  EXPECT_EQ(seen[0].Headers.count("if-none-match"), 0u);
  EXPECT_EQ(seen[1].Headers["if-none-match"], "\"v1\"");
}

TEST(FetchTest, StatusRedirectsAndSize) {
  const std::string big(kMaxPriceFile, ' ');
  // The handler needs the server's own URL for its Location headers, but it is written before the
  // server exists. The pointer is set right after construction, before the first fetch.
  HttpServer* self = nullptr;
  HttpServer server([&](const HttpRequest& r) {
    if (r.Path == "/missing") return HttpResponse{.Status = 404, .Headers = {}, .Body = "no"};
    if (r.Path == "/plain") {
      return HttpResponse{.Status = 302, .Headers = {{"Location", "http://example.com/p.json"}}, .Body = ""};
    }
    if (r.Path.rfind("/hop/", 0) == 0) {
      // "/hop/3" gives n = 3 and leads through /hop/2, /hop/1 and /hop/0 to /ok, so /hop/n costs n
      // + 1 redirects.
      int n = std::stoi(r.Path.substr(5));
      std::string next = n == 0 ? "/ok" : "/hop/" + std::to_string(n - 1);
      return HttpResponse{.Status = 301, .Headers = {{"Location", self->URL(next)}}, .Body = ""};
    }
    if (r.Path == "/big") return HttpResponse{.Status = 200, .Headers = {}, .Body = big};
    if (r.Path == "/bigger") return HttpResponse{.Status = 200, .Headers = {}, .Body = big + " "};
    return HttpResponse{.Status = 200, .Headers = {}, .Body = "ok"};
  });
  self = &server;
  auto fetch = [&](const std::string& path) {
    return Fetcher{.URL = server.URL(path), .UserAgent = "t", .TimeLimit = {}}.Fetch(ctx::Background(), "");
  };
  auto text = [](const errs::Result<Fetched>& r) { return r.ok() ? std::string("ok") : r.error().message(); };

  EXPECT_EQ(text(fetch("/missing")), "price download: HTTP 404 Not Found");
  EXPECT_EQ(text(fetch("/plain")), "price download: the URL must be https");
  // Four redirects and the final /ok make five requests, exactly kMaxRequests; /hop/4 would need a
  // sixth.
  EXPECT_EQ(text(fetch("/hop/3")), "ok");  // four redirects
  EXPECT_EQ(text(fetch("/hop/4")), "price download: too many redirects");
  // The limit is inclusive: a body of exactly kMaxPriceFile bytes passes, and one more space
  // fails.
  auto got = fetch("/big");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->Body.size(), static_cast<size_t>(kMaxPriceFile));
  EXPECT_EQ(text(fetch("/bigger")), "price download: file larger than 32 MiB");

  auto bad = Fetcher{.URL = "http://example.com/x", .UserAgent = "t", .TimeLimit = {}}.Fetch(ctx::Background(), "");
  EXPECT_EQ(text(bad), "price download: the URL must be https");
  auto junk = Fetcher{.URL = "::", .UserAgent = "t", .TimeLimit = {}}.Fetch(ctx::Background(), "");
  EXPECT_EQ(text(junk), "price download: invalid URL");

  auto [done, cancel] = ctx::WithCancel(ctx::Background());
  // Cancelled before the fetch begins, on a path that otherwise succeeds, so the error can be put
  // down to the context.
  cancel();
  auto cancelled = Fetcher{.URL = server.URL("/ok"), .UserAgent = "t", .TimeLimit = {}}.Fetch(done, "");
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(errs::Is(cancelled.error(), ctx::ErrCanceled)) << cancelled.error();
}

}  // namespace
}  // namespace corvane::pricing
