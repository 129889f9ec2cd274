// HttpClient: HTTPS requests on libcurl for the GitHub transport and the
// device sign-in. It never follows a redirect, bounds every answer body and
// every request in time, and keeps connections open for the next request.
//
//   auto http = std::make_shared<HttpClient>(HttpClient::Options{});
//   auto answer = http->Do(ctx, HttpRequest{.method = "GET", .url = url, .max_body = 1 << 20});
//   if (!answer.ok()) ...  // TransportError's texts
//
// TLS trusts the system store and, when set, the file named by
// SSL_CERT_FILE (or Options::ca_file); verification is never switched off.
// Only https URLs are fetched.
//
// A request runs on the calling thread, which waits on curl's descriptors
// and the context's, so a cancelled context ends it at once. Any number of
// threads may call Do at the same time: each request takes an idle
// connection set of its own (or makes one), and gives it back afterwards.
//
// curl is told to leave signals alone, so the process must ignore SIGPIPE
// (sig::IgnoreSigpipe): a TLS write to a peer that hung up raises it.
#ifndef CORVANE_GITHUB_HTTP_H_
#define CORVANE_GITHUB_HTTP_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"

namespace corvane::github {

// The text of a refused redirect.
inline constexpr std::string_view kRedirectRefused = "github: refusing to follow a redirect";

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // "Name: value" lines.
  std::vector<std::string> headers;
  std::optional<std::string> body;
  // Answer bodies longer than this are not read further (too_large).
  size_t max_body = 8 << 20;
};

struct HttpResponse {
  long status = 0;
  // Names in lower case, in the answer's order.
  std::vector<std::pair<std::string, std::string>> headers;
  // At most max_body bytes.
  std::string body;
  // The body went on past max_body.
  bool too_large = false;

  // The first value of the header (name in any case), or "".
  std::string Header(std::string_view name) const;
  // Every value of the header.
  std::vector<std::string> Values(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

class HttpClient {
 public:
  struct Options {
    // Each request's limit; the context may end it sooner.
    clock::Duration timeout = std::chrono::seconds(20);
    // Certificates trusted besides the system store; SSL_CERT_FILE's value
    // when empty.
    std::string ca_file;
  };

  explicit HttpClient(Options options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One request. Failures to send or receive: with the context ended,
  // "github: <context error>"; a redirect answer (3xx with a Location),
  // kRedirectRefused; anything else, "forge: unreachable: <reason>"
  // wrapping forge::ErrOffline. Any status is an answer, not an error.
  errs::Result<HttpResponse> Do(const ctx::Context& ctx, const HttpRequest& request);

 private:
  struct Session;  // a curl handle pair that keeps its connections
  std::unique_ptr<Session> Take();
  void Give(std::unique_ptr<Session> s);

  Options options_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Session>> idle_;  // guarded by mu_
};

}  // namespace corvane::github

#endif  // CORVANE_GITHUB_HTTP_H_
