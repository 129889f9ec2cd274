// The errors every forge client and transport returns. Implementations wrap
// a sentinel with detail ("github: ...: forge: unauthorized"); callers test
// the chain with errs::Is, never the text. The forge-host service turns
// them into host states.
//
//   if (errs::Is(err, forge::ErrUnauthorized)) ...
//   if (const forge::RateLimitedError* r = forge::RateLimitOf(err)) wait_until = r->until;
#ifndef CORVANE_FORGE_ERRORS_H_
#define CORVANE_FORGE_ERRORS_H_

#include "core/internal/clock/time.h"
#include "core/internal/errs/error.h"

namespace corvane::forge {

// The forge refused the credential (HTTP 401, gh asks for a login, a
// malformed token).
inline const errs::Error ErrUnauthorized = errs::New("forge: unauthorized");
// The credential lacks a scope or permission (HTTP 403 without rate-limit
// signs, GraphQL FORBIDDEN).
inline const errs::Error ErrMissingPermission = errs::New("forge: token lacks a required permission");
// An organisation requires single sign-on approval of the credential.
inline const errs::Error ErrOrgNotApproved = errs::New("forge: organization has not approved the app");
// Connection, name resolution, TLS or time-out.
inline const errs::Error ErrOffline = errs::New("forge: unreachable");
// The gh program is not installed.
inline const errs::Error ErrToolMissing = errs::New("forge: required tool is not installed");
// The stacks endpoint answered 404.
inline const errs::Error ErrStacksDisabled = errs::New("forge: stacks are not enabled for this repository");
// No token is available for the host.
inline const errs::Error ErrNoCredential = errs::New("forge: no credential for host");
// An owner, repository name or login failed the syntax check before a list
// query.
inline const errs::Error ErrInvalidQuery = errs::New("forge: invalid query");

// The forge accepts requests again after until. Attached as a detail to the
// error RateLimited makes; find it with RateLimitOf.
struct RateLimitedError {
  clock::Time until;
};

// "forge: rate limited until 2026-03-10T12:00:00Z", carrying the detail.
errs::Error RateLimited(clock::Time until);

// The RateLimitedError in err's chain, or null.
const RateLimitedError* RateLimitOf(const errs::Error& err);

}  // namespace corvane::forge

#endif  // CORVANE_FORGE_ERRORS_H_
