/*
 * Cleans and joins paths by working on the text alone. Clean splits its input at slashes, keeps
 * the surviving components as a stack of views into that input, and writes them out again; Join
 * glues the non-empty parts together and passes the result to Clean.
 */
#include "core/internal/paths/join.h"

#include <vector>

namespace corvane::paths {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';

  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels a name, not an earlier "..": "a/../../b" pushes a, pops it, keeps the
      // second ".." and ends as "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb; the root cannot
      }
      continue;
    }
    parts.push_back(part);
  }

  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined.append(part);
  }
  return joined.empty() ? "" : Clean(joined);
}

}  // namespace corvane::paths
