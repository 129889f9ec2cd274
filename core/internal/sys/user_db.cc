/*
 * Searches passwd text line by line, splitting each line into views of the text and copying
 * strings only for the match.
 */
#include "core/internal/sys/user_db.h"

#include <charconv>
#include <vector>

namespace corvane::sys {

std::optional<UserEntry> FindPasswdEntry(std::string_view text, uid_t uid) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    std::vector<std::string_view> fields;
    while (true) {
      size_t colon = line.find(':');
      fields.push_back(line.substr(0, colon));
      if (colon == std::string_view::npos) break;
      line.remove_prefix(colon + 1);
    }
    if (fields.size() != 7 || fields[2].empty()) continue;
    uid_t found = 0;
    // from_chars stops quietly at the first non-digit: "10x" gives 10 with at on the x. Requiring
    // at to reach the end rejects it.
    auto [at, ec] = std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), found);
    if (ec != std::errc{} || at != fields[2].data() + fields[2].size() || found != uid) continue;
    return UserEntry{std::string(fields[5]), std::string(fields[6])};
  }
  return std::nullopt;
}

}  // namespace corvane::sys
