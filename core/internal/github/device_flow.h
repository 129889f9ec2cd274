// DeviceFlow: a user token for a GitHub host by the OAuth 2.0 device
// authorization grant (RFC 8628). Start asks for a device code and the
// short user code the user enters on the host's verification page; Poll
// waits until the user has approved, denied or let the code expire.
//
//   DeviceFlow flow({.host = "github.com", .client_id = kClientID, .client = http});
//   auto code = flow.Start(ctx);           // show code->user_code, code->verification_uri
//   auto token = flow.Poll(ctx, *code);    // later, in the same or another call
//
// A flow keeps no state between calls; the device code travels through the
// caller. Poll blocks its thread between polls (on the context, or on the
// Sleep given) and ends at the latest when the codes expire. Requests
// follow no redirect ("github: refusing to follow a redirect") and read at
// most 1 MiB. Any number of flows may run at once.
#ifndef CORVANE_GITHUB_DEVICE_FLOW_H_
#define CORVANE_GITHUB_DEVICE_FLOW_H_

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/internal/clock/duration.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/github/http.h"

namespace corvane::github {

inline const errs::Error ErrSignInDenied = errs::New("github: sign-in was denied");
inline const errs::Error ErrSignInExpired = errs::New("github: the sign-in code expired");
inline const errs::Error ErrSignInUnavailable = errs::New("github: could not be reached");

struct DeviceCode {
  std::string device_code;  // kept by the daemon, never shown
  std::string user_code;    // shown to the user
  std::string verification_uri;
  clock::Duration interval{};    // between polls
  clock::Duration expires_in{};  // validity of the codes
};

class DeviceFlow {
 public:
  struct Options {
    std::string host{};  // with an optional ":port"
    std::string client_id{};
    // Connections and TLS settings; a new client with a 20 s limit for each
    // request when absent.
    std::shared_ptr<HttpClient> client{};
    // Replaces the wait between polls; returns an error to end the wait.
    std::function<errs::Error(const ctx::Context&, clock::Duration)> sleep{};
    std::string base_url{};  // replaces "https://<host>"; for tests
  };

  explicit DeviceFlow(Options options) : options_(std::move(options)) {}

  // POST /login/device/code. Errors: the request's (below), "github: device
  // code refused: <error>", "github: device code response is incomplete".
  // A zero interval becomes 5 s, a zero validity 15 minutes.
  errs::Result<DeviceCode> Start(const ctx::Context& ctx) const;

  // POST /login/oauth/access_token every interval (5 s more after each
  // "slow_down") until a token comes. ErrSignInDenied, ErrSignInExpired
  // (the host's "expired_token" or the end of the codes' validity);
  // ErrSignInUnavailable after five unreachable polls in a row; "github:
  // sign-in wait: <cause>" when the caller's context ends; "github: sign-in
  // failed: <error>" for another refusal.
  errs::Result<std::string> Poll(const ctx::Context& ctx, const DeviceCode& code) const;

 private:
  struct Answer;
  // One form request. Errors: "github: invalid host %q", the transport's
  // (unreachable ones wrap ErrSignInUnavailable), "github: response larger
  // than 1048576 bytes", "github: could not be reached: HTTP status %d"
  // (5xx), "...: response is not valid JSON", "github: unexpected HTTP
  // status %d".
  errs::Result<Answer> Post(const ctx::Context& ctx, const std::string& path,
                            const std::map<std::string, std::string>& form) const;
  errs::Error Sleep(const ctx::Context& ctx, clock::Duration d) const;

  Options options_;
};

}  // namespace corvane::github

#endif  // CORVANE_GITHUB_DEVICE_FLOW_H_
