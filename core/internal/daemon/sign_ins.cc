/*
 * Signs a user in to GitHub with the device flow, split over two calls. Start checks the host,
 * asks it for a code and files that under a new id in pending_; Finish claims the entry by its id,
 * polls for the token and returns it, with the account login if that can be read. Both take mu_
 * twice, before and after the network call, so the second section can't rely on what the first one
 * saw.
 */
#include "core/internal/daemon/sign_ins.h"

#include "core/internal/forge/errors.h"
#include "core/internal/forgehosts/validate.h"
#include "core/internal/github/http_transport.h"
#include "core/internal/ids/ids.h"
#include "core/internal/rpc/status.h"
#include "core/internal/rpc/timestamp.h"

namespace corvane::daemon {
namespace {

errs::Error TooMany() { return rpc::Error(grpc::StatusCode::RESOURCE_EXHAUSTED, "Too many sign-ins in progress"); }

// The caller's end, an unreachable forge, or the error itself.
errs::Error SignInError(const ctx::Context& ctx, const errs::Error& err) {
  // Asked first, because a call that has ended can also make the request fail, and that failure
  // would otherwise be reported as GitHub being unreachable.
  if (ctx.Done()) return ctx.Err();
  if (errs::Is(err, github::ErrSignInUnavailable) || errs::Is(err, forge::ErrOffline)) {
    return rpc::Error(grpc::StatusCode::UNAVAILABLE, "GitHub could not be reached; try again");
  }
  return err;
}

}  // namespace

github::DeviceFlow SignIns::Flow(const std::string& host) const {
  return github::DeviceFlow({.host = host, .client_id = cfg_.ClientID, .client = cfg_.HTTPClient});
}

void SignIns::DropExpiredLocked(clock::Time now) {
  // An entry being finished stays even past its expiry, since Finish looks it up again after
  // polling. An expiry equal to now already counts as expired.
  std::erase_if(pending_, [&](const auto& entry) { return !entry.second.finishing && entry.second.expires <= now; });
}

errs::Result<v1::StartSignInResponse> SignIns::Start(const ctx::Context& ctx, const std::string& host_arg) {
  if (cfg_.ClientID.empty()) {
    return rpc::Error(grpc::StatusCode::FAILED_PRECONDITION, "Sign in with GitHub is not available in this build");
  }
  auto host = forgehosts::NormalizeHost(host_arg);
  if (!host.ok()) return host.error();
  if (!cfg_.Hosts->IsGitHubHost(*host)) {
    return errs::Errorf("{}: {} is not a GitHub host", forgehosts::ErrInvalid, *host);
  }
  {
    std::lock_guard lock(mu_);
    DropExpiredLocked(clock::Now());
    // Refuses before a device code is requested for nothing; the lock is released again before the
    // request.
    if (pending_.size() >= kMaxSignIns) return TooMany();
  }
  auto code = Flow(*host).Start(ctx);
  if (!code.ok()) return SignInError(ctx, code.error());
  std::string uri = forgehosts::VerificationURI(code->verification_uri, *host);
  if (uri.empty()) return errs::New("github sign-in: verification URI is not on the host");
  code->verification_uri = uri;
  // The forge gives a lifetime relative to its answer; a fixed point in time lets later calls
  // compare it with the clock.
  const clock::Time expires = clock::Now().Add(code->expires_in);
  const std::string id = ids::New();

  std::lock_guard lock(mu_);
  DropExpiredLocked(clock::Now());
  // Other calls may have filled the map during the request. With 15 pending, two concurrent calls
  // both pass the first check; the slower one finds 16 here and its code is discarded.
  if (pending_.size() >= kMaxSignIns) return TooMany();
  pending_[id] = Pending{.host = *host, .code = *code, .expires = expires};
  v1::StartSignInResponse resp;
  resp.set_sign_in_id(id);
  resp.set_user_code(code->user_code);
  resp.set_verification_uri(uri);
  *resp.mutable_expires_at() = rpc::Timestamp(expires);
  return resp;
}

errs::Result<v1::FinishSignInResponse> SignIns::Finish(const ctx::Context& ctx, const std::string& id) {
  Pending p;
  {
    std::lock_guard lock(mu_);
    DropExpiredLocked(clock::Now());
    auto found = pending_.find(id);
    if (found == pending_.end()) return rpc::Error(grpc::StatusCode::NOT_FOUND, "Unknown sign-in; start again");
    if (found->second.finishing) {
      return rpc::Error(grpc::StatusCode::FAILED_PRECONDITION, "Sign-in is already being finished");
    }
    // Claims the entry, so a second Finish with the same id is refused rather than polling the
    // same code. The copy is what the unlocked part works on.
    found->second.finishing = true;
    p = found->second;
  }

  // Stands when the code ran out between the lookup and here, in which case nothing is polled.
  errs::Result<std::string> token = github::ErrSignInExpired;
  const clock::Duration left = p.expires.Sub(clock::Now());
  if (left > clock::Duration::zero()) {
    github::DeviceCode code = p.code;
    // The stored lifetime counts from Start. A code valid for 900 seconds and finished 100 seconds
    // later is polled for the remaining 800.
    code.expires_in = left;
    token = Flow(p.host).Poll(ctx, code);
  }

  {
    std::lock_guard lock(mu_);
    auto found = pending_.find(id);
    if (found != pending_.end()) {
      // Gives the claim back, so the same id can be finished again. Other outcomes, success
      // included, use the entry up.
      if (!token.ok() && (ctx.Done() || errs::Is(token.error(), github::ErrSignInUnavailable))) {
        found->second.finishing = false;
      } else {
        pending_.erase(found);
      }
    }
  }
  if (!token.ok()) {
    if (errs::Is(token.error(), github::ErrSignInDenied)) {
      return rpc::Error(grpc::StatusCode::FAILED_PRECONDITION, "Sign-in was denied");
    }
    if (errs::Is(token.error(), github::ErrSignInExpired)) {
      return rpc::Error(grpc::StatusCode::FAILED_PRECONDITION, "The code expired; start again");
    }
    return SignInError(ctx, token.error());
  }

  const std::string value = *token;
  github::HTTPTransport transport({
      .host = p.host,
      .token = [value] { return std::pair<std::string, bool>(value, true); },
      .client = cfg_.HTTPClient,
      .user_agent = "Corvane/" + cfg_.Version,
  });
  v1::FinishSignInResponse resp;
  resp.set_token(value);
  auto login = github::Viewer(ctx, transport);
  if (!login.ok()) {
    if (ctx.Done()) return ctx.Err();
    // The token is already obtained and its entry gone, so a failed lookup only leaves the login
    // unset.
    cfg_.Log.Warn("github sign-in: could not read the account login", {{"host", p.host}, {"err", login.error()}});
  } else {
    resp.set_login(*login);
  }
  return resp;
}

}  // namespace corvane::daemon
