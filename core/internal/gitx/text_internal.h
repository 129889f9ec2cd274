// Text helpers shared by this package's files (package-private).
#ifndef CORVANE_GITX_TEXT_INTERNAL_H_
#define CORVANE_GITX_TEXT_INTERNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/errs/result.h"

namespace corvane::gitx::internal {

// The runs of s between ASCII white space.
std::vector<std::string_view> Fields(std::string_view s);
// s split at every sep; n pieces for n-1 separators.
std::vector<std::string_view> Split(std::string_view s, char sep);
// A decimal integer with an optional sign and nothing else. Errors:
// "invalid syntax", "value out of range".
errs::Result<int64_t> ParseInt(std::string_view s);

// The error of a run whose output is not wanted; nil on success.
inline errs::Error ErrorOf(const errs::Result<std::string>& out) { return out.ok() ? errs::Error() : out.error(); }

// An error with this text that wraps ErrOutput (git.h).
errs::Error OutputError(std::string text);
// An error with this text that wraps ErrRefused (git.h).
errs::Error Refused(std::string text);

}  // namespace corvane::gitx::internal

#endif  // CORVANE_GITX_TEXT_INTERNAL_H_
