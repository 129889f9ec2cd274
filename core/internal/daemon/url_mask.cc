/*
 * Finds each "://" and works outwards from it: back over the scheme, forward to the end of the
 * authority. Text is copied to the result just when something is masked, and the rest at the end.
 */
#include "core/internal/daemon/url_mask.h"

namespace corvane::daemon {

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsSchemeChar(char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-'; }

// The end of a URL's authority: "/", "?", "#" or white space.
bool EndsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

std::string MaskURLUserinfo(std::string_view text) {
  std::string out;
  size_t copied = 0;
  size_t search = 0;
  for (size_t sep; (sep = text.find("://", search)) != std::string_view::npos;) {
    // One past the colon, so a separator that is skipped is not found again.
    search = sep + 1;
    size_t start = sep;
    while (start > copied && IsSchemeChar(text[start - 1])) --start;
    while (start < sep && !IsLetter(text[start])) ++start;
    if (start == sep) continue;
    size_t host = sep + 3;
    size_t end = host;
    while (end < text.size() && !EndsAuthority(text[end])) ++end;
    size_t at = text.substr(host, end - host).rfind('@');
    if (at == std::string_view::npos) continue;
    out.append(text.substr(copied, host - copied));
    out += "***@";
    copied = host + at + 1;
    search = copied;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace corvane::daemon
