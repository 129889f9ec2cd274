// The checks of a forge host's configuration, before anything changes.
//
//   auto host = forgehosts::NormalizeHost(req.host());  // "forge.example:8443"
//   auto row = forgehosts::ValidateHost(req);           // the row to store
//
// Every refusal wraps ErrInvalid (hosts.h) and reads "invalid forge
// configuration: <reason>".
#ifndef CORVANE_FORGEHOSTS_VALIDATE_H_
#define CORVANE_FORGEHOSTS_VALIDATE_H_

#include <string>
#include <string_view>

#include "core/internal/errs/result.h"
#include "core/internal/store/rows.h"
#include "corvane/v1/forge.pb.h"

namespace corvane::forgehosts {

// The stored words of the wire enumerations; empty for an unknown value.
std::string_view KindWord(v1::ForgeKind kind);
std::string_view MethodWord(v1::ForgeMethod method);
// The wire values of stored words; UNSPECIFIED for an unknown word.
v1::ForgeKind KindProto(std::string_view word);
v1::ForgeMethod MethodProto(std::string_view word);

// host in lower case when it matches ^[a-z0-9.-]+(:[0-9]+)?$ and begins
// with neither "-" nor "."; else "host %q is not a DNS name".
errs::Result<std::string> NormalizeHost(std::string_view host);

// The row for a request, UpdatedAt unset: the first failure of host, kind
// ("unknown forge kind"), method ("unknown method"), "the %s method works
// with GitHub only", "the %s method takes no credentials", "the tokens
// method needs at least one credential", and per credential "owner %q is
// not an account or organization name", "more than one credential for
// owner %q" (owners compared in lower case) and "the 1Password reference
// for owner %q must be op://… without spaces".
errs::Result<store::ForgeHost> ValidateHost(const v1::SetForgeHostRequest& req);

// Not empty, and no byte of value 32 or less nor 127.
bool WellFormedToken(std::string_view token);

// address in its re-serialised form when it is an https URL without user
// information on host (port included, any case); empty otherwise.
std::string VerificationURI(const std::string& address, const std::string& host);

// "any-owner" for the empty owner.
std::string OwnerLabel(const std::string& owner);

}  // namespace corvane::forgehosts

#endif  // CORVANE_FORGEHOSTS_VALIDATE_H_
