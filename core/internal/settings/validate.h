// Validators of setting values. Each takes the proposed text and returns it
// in normal form, which is what gets stored and reported, or an error that
// wraps ErrInvalid and says what was wanted:
//
//   ValidateDuration("90m", 1h, 720h)  -> "1h30m0s"
//   ValidatePlanPrice("200.50")        -> "200.5"
//   ValidateBool("yes")                -> settings: invalid value: "yes": want true or false
#ifndef CORVANE_SETTINGS_VALIDATE_H_
#define CORVANE_SETTINGS_VALIDATE_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/errs/result.h"

namespace corvane::settings {

// Exactly "true" or "false".
errs::Result<std::string> ValidateBool(std::string_view text);

// A duration from min to max, both included, in canonical form.
errs::Result<std::string> ValidateDuration(std::string_view text, clock::Duration min, clock::Duration max);

// One of words, matched exactly.
errs::Result<std::string> ValidateEnum(std::string_view text, const std::vector<std::string>& words);

// At most 64 characters, none of them a control character; kept as given.
errs::Result<std::string> ValidatePlanName(std::string_view text);

// Empty, or dollars with at most two decimals up to 100000, in the shortest
// plain form: "007" -> "7", "19.90" -> "19.9".
errs::Result<std::string> ValidatePlanPrice(std::string_view text);

// A comma-separated list of application bundle ids: pieces trimmed, empty
// pieces and repeats dropped, at most 50 left, joined by "," again.
errs::Result<std::string> ValidateBundleIDs(std::string_view text);

// v in the shortest plain decimal form that reads back as v: no exponent,
// as many digits as needed ("19.5", "200", "1000000").
std::string FormatPrice(double v);

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_VALIDATE_H_
