/*
 * Signs a user in with the OAuth device flow over two kinds of form post. Start asks for a device
 * code, and Poll repeats the token request with that code until it gets a token, meets a final
 * failure or runs out of time. Both go through Post, which marks some failures with
 * ErrSignInUnavailable, the ones Poll tries again; other failures end the sign-in. The OAuth error
 * member comes back inside Answer for the caller to judge.
 */
#include "core/internal/github/device_flow.h"

#include "core/internal/forge/errors.h"
#include "core/internal/github/answer.h"
#include "core/internal/github/http_transport.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::github {

// Holds the members of both kinds of answer. One the host left out stays empty or 0, and Start and
// Poll take that as not given.
struct DeviceFlow::Answer {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  int64_t expires_in = 0;
  int64_t interval = 0;
  std::string access_token;
  std::string error;
};

namespace {

constexpr size_t kMaxBody = 1048576;
constexpr clock::Duration kDefaultInterval = std::chrono::seconds(5);
constexpr clock::Duration kDefaultValidity = std::chrono::minutes(15);
constexpr int kMaxUnreachable = 5;

// Absent members are skipped and unknown ones ignored, but a known member of the wrong type fails
// the whole answer, which Post then reports as unavailable.
bool Decode(std::string_view body, auto& a) {
  auto doc = DecodeJSON(body);
  if (!doc.ok() || !doc->IsObject()) return false;
  for (auto [key, field] : {std::pair{"device_code", &a.device_code}, std::pair{"user_code", &a.user_code},
                            std::pair{"verification_uri", &a.verification_uri},
                            std::pair{"access_token", &a.access_token}, std::pair{"error", &a.error}}) {
    const Json* v = doc->Get(key);
    if (v == nullptr) continue;
    if (!v->IsString()) return false;
    *field = v->AsString();
  }
  for (auto [key, field] : {std::pair{"expires_in", &a.expires_in}, std::pair{"interval", &a.interval}}) {
    const Json* v = doc->Get(key);
    if (v == nullptr) continue;
    auto n = v->Int();
    if (!n) return false;
    *field = *n;
  }
  return true;
}

// 2^32 seconds is about 136 years, or 4.3e18 nanoseconds, under the 9.2e18 that a signed 64-bit
// count can hold.
clock::Duration Seconds(int64_t s) {
  // Long enough for any answer, short of overflowing nanoseconds.
  return std::chrono::seconds(std::min<int64_t>(s, int64_t{1} << 32));
}

}  // namespace

errs::Result<DeviceFlow::Answer> DeviceFlow::Post(const ctx::Context& ctx, const std::string& path,
                                                  const std::map<std::string, std::string>& form) const {
  if (!ValidHost(options_.host)) return errs::Errorf("github: invalid host {}", strfmt::Quote(options_.host));
  std::string body;
  for (const auto& [key, value] : form) {
    if (!body.empty()) body += '&';
    body += strfmt::PercentEncode(key, /*space_as_plus=*/true) + "=" +
            strfmt::PercentEncode(value, /*space_as_plus=*/true);
  }
  HttpRequest request;
  request.method = "POST";
  request.url = (options_.base_url.empty() ? "https://" + options_.host : options_.base_url) + path;
  request.headers = {"Accept: application/json", "Content-Type: application/x-www-form-urlencoded"};
  request.body = std::move(body);
  // One byte over the limit, so that a body of exactly 1048576 bytes passes and a longer one can
  // be told apart from it below.
  request.max_body = kMaxBody + 1;
  std::shared_ptr<HttpClient> client = options_.client;
  if (!client) client = std::make_shared<HttpClient>(HttpClient::Options{});
  auto answer = client->Do(ctx, request);
  if (!answer.ok()) {
    if (errs::Is(answer.error(), forge::ErrOffline)) return errs::Errorf("{}: {}", ErrSignInUnavailable, answer.error());
    return answer.error();
  }
  if (answer->too_large || answer->body.size() > kMaxBody) {
    return errs::Errorf("github: response larger than {} bytes", kMaxBody);
  }
  if (answer->status >= 500) return errs::Errorf("{}: HTTP status {}", ErrSignInUnavailable, answer->status);
  if (answer->status < 200 || answer->status > 299) {
    return errs::Errorf("github: unexpected HTTP status {}", answer->status);
  }
  Answer a;
  if (!Decode(answer->body, a)) return errs::Errorf("{}: response is not valid JSON", ErrSignInUnavailable);
  return a;
}

errs::Error DeviceFlow::Sleep(const ctx::Context& ctx, clock::Duration d) const {
  if (options_.sleep) return options_.sleep(ctx, d);
  if (ctx.WaitFor(d)) return ctx.Err();
  return errs::Error();
}

errs::Result<DeviceCode> DeviceFlow::Start(const ctx::Context& ctx) const {
  auto a = Post(ctx, "/login/device/code", {{"client_id", options_.client_id}});
  if (!a.ok()) return a.error();
  if (!a->error.empty()) return errs::Errorf("github: device code refused: {}", a->error);
  if (a->device_code.empty() || a->user_code.empty() || a->verification_uri.empty()) {
    return errs::New("github: device code response is incomplete");
  }
  DeviceCode code;
  code.device_code = a->device_code;
  code.user_code = a->user_code;
  code.verification_uri = a->verification_uri;
  code.interval = a->interval > 0 ? Seconds(a->interval) : kDefaultInterval;
  code.expires_in = a->expires_in > 0 ? Seconds(a->expires_in) : kDefaultValidity;
  return code;
}

errs::Result<std::string> DeviceFlow::Poll(const ctx::Context& ctx, const DeviceCode& code) const {
  auto [wait, cancel] =
      ctx::WithTimeout(ctx, code.expires_in > clock::Duration::zero() ? code.expires_in : kDefaultValidity);
  // True only when the code's own time ran out. When the caller's ctx has ended as well, the
  // caller gets the wait error or the request's error instead of ErrSignInExpired.
  auto expired = [&, &wait = wait] { return wait.Done() && !ctx.Done(); };
  std::map<std::string, std::string> form = {{"client_id", options_.client_id},
                                             {"device_code", code.device_code},
                                             {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}};
  clock::Duration interval = code.interval > clock::Duration::zero() ? code.interval : kDefaultInterval;
  int unreachable = 0;
  errs::Result<std::string> result = errs::New("unreachable");
  while (true) {
    // The wait comes before each request, the first included, and every continue below leads back
    // here, so the requests are spaced by interval.
    if (errs::Error err = Sleep(wait, interval); !err.ok()) {
      result = expired() ? ErrSignInExpired : errs::Errorf("github: sign-in wait: {}", err);
      break;
    }
    auto a = Post(wait, "/login/oauth/access_token", form);
    if (!a.ok()) {
      if (errs::Is(a.error(), ErrSignInUnavailable)) {
        // Counts failures in a row: a pending or slow_down answer sets it back to 0, and the fifth
        // one ends the sign-in with its error. Until then the loop goes back to sleep.
        if (++unreachable >= kMaxUnreachable) {
          result = a.error();
          break;
        }
        continue;
      }
      result = expired() ? ErrSignInExpired : a.error();
      break;
    }
    if (!a->access_token.empty()) {
      result = a->access_token;
      break;
    }
    if (a->error == "authorization_pending") {
      unreachable = 0;
      continue;
    }
    if (a->error == "slow_down") {
      // The longer interval holds for the rest of the poll. From 5 seconds, an answer with no
      // interval gives 10, and one that asks for 30 gives 30.
      interval = std::max<clock::Duration>(interval + std::chrono::seconds(5), Seconds(a->interval));
      unreachable = 0;
      continue;
    }
    if (a->error == "expired_token") {
      result = ErrSignInExpired;
    } else if (a->error == "access_denied") {
      result = ErrSignInDenied;
    } else if (!a->error.empty()) {
      result = errs::Errorf("github: sign-in failed: {}", a->error);
    } else {
      result = errs::New("github: token response has neither a token nor an error");
    }
    break;
  }
  // Every way out of the loop is a break, so that this runs and ends the timeout context.
  cancel();
  return result;
}

}  // namespace corvane::github
