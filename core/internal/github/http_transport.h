// HTTPTransport: the GitHub client's requests over HTTPS with a bearer
// token, for hosts whose credentials are tokens.
//
//   HTTPTransport t({.host = "github.com", .token = [&] { return store.Token(); },
//                    .client = http, .user_agent = "Corvane/1.2.0"});
//   github::Client client(std::make_shared<HTTPTransport>(std::move(t)), "github.com");
//
// Endpoints: the public host's API at kGitHubAPI (GraphQL at "/graphql",
// REST at "/<path>"); any other host at "https://<host>/api/graphql" and
// "https://<host>/api/v3/<path>" (a ":port" is kept).
//
// Before sending, the host must be a host name with an optional port
// ("github: invalid host %q"), the token not empty (forge::ErrNoCredential)
// and free of bytes at or below 32 and of 127 ("forge: unauthorized: token
// is malformed"). Every request carries "Authorization: Bearer <token>",
// "Accept: application/vnd.github+json", "X-GitHub-Api-Version: 2026-03-10"
// and the User-Agent when set. The token is asked afresh for each request
// and never appears in an error.
//
// Answers: 2xx gives the body (at most 8 MiB: "github: response larger than
// 8388608 bytes"); 401 forge::ErrUnauthorized; 403 forge::ErrOrgNotApproved
// with X-GitHub-SSO, a forge::RateLimited with Retry-After or no requests
// remaining, else forge::ErrMissingPermission; 429 forge::RateLimited; 404
// of a stacks path forge::ErrStacksDisabled; any other "github: unexpected
// HTTP status %d". The header (token expiry, scopes) comes with every
// answer, attached to the error when there is one (HeaderOf).
//
// Holds no mutable state: any number of threads may use one at once.
#ifndef CORVANE_GITHUB_HTTP_TRANSPORT_H_
#define CORVANE_GITHUB_HTTP_TRANSPORT_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/internal/github/client.h"
#include "core/internal/github/http.h"

namespace corvane::github {

// The public GitHub host's API root.
inline constexpr std::string_view kGitHubAPI = "https://api.github.com";
inline constexpr std::string_view kAPIVersion = "2026-03-10";
inline constexpr size_t kMaxAnswer = 8388608;

// ^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]{1,5})?$
bool ValidHost(std::string_view host);

class HTTPTransport : public Transport {
 public:
  struct Options {
    std::string host{};  // with an optional ":port"
    // The token (and whether one was found; only the token counts).
    std::function<std::pair<std::string, bool>()> token{};
    // Connections and TLS settings; a new client with a 20 s limit for each
    // request when absent.
    std::shared_ptr<HttpClient> client{};
    std::string user_agent{};  // "Corvane/<version>"; no header when empty
    std::string base_url{};    // replaces the derived root; for tests
  };

  explicit HTTPTransport(Options options) : options_(std::move(options)) {}

  errs::Result<Reply> GraphQL(const ctx::Context& ctx, const std::string& document,
                              const Variables& variables) override;
  errs::Result<Reply> REST(const ctx::Context& ctx, const std::string& path) override;

  std::string GraphQLURL() const;
  std::string RESTURL(std::string_view path) const;

 private:
  errs::Result<Reply> Do(const ctx::Context& ctx, const std::string& method, const std::string& url,
                         const std::string& rest_path, const std::optional<std::string>& body);

  Options options_;
};

// The pieces of an answer's handling, exposed for their tables.
clock::Time RateLimitUntil(const HttpResponse& r, clock::Time now);
// "2026-03-10 12:00:00 UTC", "2026-03-10 12:00:00 +0100" or RFC 3339; zero
// for anything else.
clock::Time ParseExpiry(std::string_view value);
std::vector<std::string> ParseScopes(std::string_view value);
// The error of a status outside 2xx.
errs::Error ClassifyHTTPStatus(const HttpResponse& r, std::string_view rest_path, clock::Time now);

}  // namespace corvane::github

#endif  // CORVANE_GITHUB_HTTP_TRANSPORT_H_
