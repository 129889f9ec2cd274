// SignIns: the pending device-flow sign-ins of StartSignIn and
// FinishSignIn, in memory only.
//
//   SignIns sign_ins({.ClientID = kClientID, .Hosts = &hosts, .Version = "1.2.0"});
//   auto started = sign_ins.Start(ctx, "github.com");   // show user_code
//   auto done = sign_ins.Finish(ctx, started->sign_in_id());  // token, login
//
// At most kMaxSignIns are pending; expired ones that nobody is finishing
// are dropped at the next operation. The daemon keeps no token: Finish
// hands it to the caller. A lock guards the pending map only; the device
// flow and the login lookup run outside it. Thread-safe.
#ifndef CORVANE_DAEMON_SIGN_INS_H_
#define CORVANE_DAEMON_SIGN_INS_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/internal/clock/time.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/forgehosts/hosts.h"
#include "core/internal/github/device_flow.h"
#include "core/internal/github/http.h"
#include "core/internal/log/logger.h"
#include "corvane/v1/forge.pb.h"

namespace corvane::daemon {

inline constexpr size_t kMaxSignIns = 16;

struct SignInConfig {
  // The application's OAuth client id; empty: this build offers no sign-in.
  std::string ClientID{};
  forgehosts::Hosts* Hosts = nullptr;
  // For the device flow and the login lookup; empty: their default.
  std::shared_ptr<github::HttpClient> HTTPClient{};
  std::string Version{};
  log::Logger Log{};
};

class SignIns {
 public:
  explicit SignIns(SignInConfig cfg) : cfg_(std::move(cfg)) {}

  // Errors: FAILED_PRECONDITION "Sign in with GitHub is not available in
  // this build"; "invalid forge configuration: %s is not a GitHub host";
  // RESOURCE_EXHAUSTED "Too many sign-ins in progress"; "github sign-in:
  // verification URI is not on the host"; UNAVAILABLE "GitHub could not be
  // reached; try again".
  errs::Result<v1::StartSignInResponse> Start(const ctx::Context& ctx, const std::string& host);

  // Errors: NOT_FOUND "Unknown sign-in; start again"; FAILED_PRECONDITION
  // "Sign-in is already being finished", "Sign-in was denied", "The code
  // expired; start again"; UNAVAILABLE as for Start. A cancelled call or an
  // unreachable forge leaves the sign-in pending.
  errs::Result<v1::FinishSignInResponse> Finish(const ctx::Context& ctx, const std::string& id);

 private:
  struct Pending {
    std::string host;
    github::DeviceCode code;
    clock::Time expires;
    bool finishing = false;
  };

  void DropExpiredLocked(clock::Time now);
  github::DeviceFlow Flow(const std::string& host) const;

  SignInConfig cfg_;
  std::mutex mu_;
  std::map<std::string, Pending> pending_;  // guarded by mu_
};

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_SIGN_INS_H_
