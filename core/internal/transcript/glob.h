// File-name pattern matching for locating transcripts.
#ifndef CORVANE_TRANSCRIPT_GLOB_H_
#define CORVANE_TRANSCRIPT_GLOB_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/internal/errs/result.h"

namespace corvane::transcript {

// text with "\", "*", "?" and "[" escaped, so that it matches literally.
std::string GlobEscape(std::string_view text);

// The paths matching pattern, in lexical order. Missing or unreadable
// folders give no match, not an error.
errs::Result<std::vector<std::string>> Glob(const std::string& pattern);

}  // namespace corvane::transcript

#endif  // CORVANE_TRANSCRIPT_GLOB_H_
