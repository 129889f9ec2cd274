/*
 * Builds the rate-limit error with its end time both in the text and as a typed detail, and reads
 * that detail back.
 */
#include "core/internal/forge/errors.h"

#include "core/internal/clock/rfc3339.h"

namespace corvane::forge {

errs::Error RateLimited(clock::Time until) {
  return errs::WithDetail(errs::New("forge: rate limited until " + clock::FormatRFC3339(until)),
                          RateLimitedError{until});
}

const RateLimitedError* RateLimitOf(const errs::Error& err) { return errs::Detail<RateLimitedError>(err); }

}  // namespace corvane::forge
