/*
 * Splits the path at slashes, keeps a stack of the components that survive, and joins them again
 * with single slashes.
 */
#include "core/internal/attachfile/clean.h"

#include <vector>

namespace corvane::attachfile {

std::string Clean(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  // Leading ".." of a relative path that nothing can cancel.
  size_t fixed = 0;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Components below fixed cannot be cancelled: "a/../../b" pops a, then stores ".." and
      // counts it, giving "../b".
      if (parts.size() > fixed) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        fixed++;
      }
      continue;
    }
    parts.push_back(part);
  }

  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  // Only a relative path can have nothing left here, since a rooted one already holds its slash.
  if (out.empty()) out = ".";
  return out;
}

}  // namespace corvane::attachfile
