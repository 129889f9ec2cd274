/*
 * Escapes literal text for use in glob patterns and lists the paths a pattern matches.
 */
#include "core/internal/transcript/glob.h"

#include <glob.h>

#include <algorithm>

namespace corvane::transcript {

std::string GlobEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '*' || c == '?' || c == '[') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

errs::Result<std::vector<std::string>> Glob(const std::string& pattern) {
  glob_t g{};
  // Sorting is left to std::sort below, whose byte order does not depend on the locale.
  int rc = glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g);
  std::vector<std::string> out;
  if (rc == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  }
  globfree(&g);
  // Other failures, such as GLOB_NOMATCH, leave the list empty.
  if (rc == GLOB_NOSPACE) return errs::New("out of memory");
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace corvane::transcript
