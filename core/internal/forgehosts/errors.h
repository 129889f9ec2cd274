// The sentinel of a refused forge configuration.
//
//   if (errs::Is(err, forgehosts::ErrInvalid)) ...  // INVALID_ARGUMENT
#ifndef CORVANE_FORGEHOSTS_ERRORS_H_
#define CORVANE_FORGEHOSTS_ERRORS_H_

#include "core/internal/errs/error.h"

namespace corvane::forgehosts {

// Every refused configuration wraps this; its text reads "invalid forge
// configuration: <reason>".
inline const errs::Error ErrInvalid = errs::New("invalid forge configuration");

}  // namespace corvane::forgehosts

#endif  // CORVANE_FORGEHOSTS_ERRORS_H_
