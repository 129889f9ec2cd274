/*
 * Cuts git's output into pieces, reads its integers and builds the package's two kinds of wrapped
 * error. The pieces are views into the caller's text, which must outlive them.
 */
#include "core/internal/gitx/text_internal.h"

#include <charconv>
#include <utility>

#include "core/internal/gitx/git.h"

namespace corvane::gitx::internal {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) i++;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) i++;
    // After trailing white space start is already at the end, so no empty piece is added.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Empty pieces are kept: "a,b," split at ',' gives "a", "b" and "", and an empty s gives one empty
// piece.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

errs::Result<int64_t> ParseInt(std::string_view s) {
  // std::from_chars reads a '-' but no '+', so one '+' is dropped first; "++5" is refused.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return errs::New("invalid syntax");
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (end != s.data() + s.size() || ec == std::errc::invalid_argument) return errs::New("invalid syntax");
  if (ec == std::errc::result_out_of_range) return errs::New("value out of range");
  return v;
}

errs::Error OutputError(std::string text) { return errs::Join(std::move(text), {ErrOutput}); }

errs::Error Refused(std::string text) { return errs::Join(std::move(text), {ErrRefused}); }

}  // namespace corvane::gitx::internal
