/*
 * Groups unread notifications into rows and makes the texts for each row. UnreadRows comes first:
 * AllIds and Footer work on its rows, while UnreadAge and SourceOf take a row's newest
 * notification. The result of SourceOf also decides where the title goes, since Footer includes it
 * only when there is a source. Nothing is kept between calls.
 */
#include "app/Corvane/Window/unread_list.h"

#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/display_title.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::window {

namespace v1 = corvane::v1;
using corvane::vitrel::VisibleText;

// Protobuf messages have no == of their own, so the newest one is compared field by field. A
// changed title thus makes rows differ even when their ids match.
bool UnreadRow::operator==(const UnreadRow& other) const {
  return ids == other.ids && google::protobuf::util::MessageDifferencer::Equals(newest, other.newest);
}

// For n1 of session A, n2 of B and n3 of A, A ends with last 2 and ids n1, n3, and B with last 1.
// The rows come out as B, then A.
std::vector<UnreadRow> UnreadRows(const std::vector<v1::SessionNotification>& oldest_first) {
  // A group goes to the end at each of its notifications: its place is the
  // index of its last one.
  struct Group {
    size_t last = 0;
    UnreadRow row;
  };
  std::unordered_map<std::string, Group> groups;
  for (size_t i = 0; i < oldest_first.size(); ++i) {
    const v1::SessionNotification& n = oldest_first[i];
    // Without a session the notification's own id is the key, so such notifications are not lumped
    // together under an empty one. The "id:" prefix sets these keys apart from session ids.
    Group& g = groups[n.session_id().empty() ? "id:" + n.id() : n.session_id()];
    g.last = i;
    g.row.ids.push_back(n.id());
    g.row.newest = n;
  }
  // The map has no useful order, so pointers to its groups are sorted instead. They stay valid
  // because nothing is inserted any more, and no two groups share a last index.
  std::vector<Group*> order;
  order.reserve(groups.size());
  for (auto& [key, group] : groups) order.push_back(&group);
  std::sort(order.begin(), order.end(), [](const Group* a, const Group* b) { return a->last < b->last; });
  std::vector<UnreadRow> out;
  out.reserve(order.size());
  for (Group* g : order) out.push_back(std::move(g->row));
  return out;
}

std::vector<std::string> AllIds(const std::vector<UnreadRow>& rows) {
  std::vector<std::string> out;
  for (const UnreadRow& row : rows) out.insert(out.end(), row.ids.begin(), row.ids.end());
  return out;
}

std::string UnreadAge(const google::protobuf::Timestamp& at, std::chrono::system_clock::time_point now) {
  using std::chrono::duration_cast;
  const auto since_epoch = now.time_since_epoch();
  const int64_t now_s = duration_cast<std::chrono::seconds>(since_epoch).count();
  const int64_t now_ns = duration_cast<std::chrono::nanoseconds>(since_epoch).count() - now_s * 1000000000;
  // A corrupt time must not overflow: it reads as the farthest past or future.
  int64_t s = 0;
  if (__builtin_sub_overflow(now_s, at.seconds(), &s)) {
    s = at.seconds() < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  } else {
    const int64_t ns = now_ns - at.nanos();
    // Truncated toward zero.
    if (s > 0 && ns < 0) --s;
    if (s < 0 && ns > 0) ++s;
  }
  // Negative ages end here too. The divisions below round down: 3599 s is "59m".
  if (s < 5) return "now";
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m";
  if (s < 86400) return std::to_string(s / 3600) + "h";
  return std::to_string(s / 86400) + "d";
}

std::optional<UnreadSource> SourceOf(const v1::SessionNotification& notification,
                                     const corvane::state::DaemonState& state) {
  auto it = state.workspaces().find(notification.workspace_id());
  if (it == state.workspaces().end()) return std::nullopt;
  UnreadSource out;
  out.workspace = VisibleText::Escape(corvane::state::WorkspaceTitle(it->second));
  auto project = state.projects().find(it->second.project_id());
  if (project != state.projects().end() && !project->second.name().empty()) {
    out.project = VisibleText::Escape(project->second.name());
  }
  return out;
}

std::string TitleLine(const v1::SessionNotification& notification) {
  return notification.title().empty() ? "Notification" : VisibleText::Escape(notification.title());
}

std::string Footer(const UnreadRow& row, const std::optional<UnreadSource>& source) {
  std::string out;
  if (source) out = TitleLine(row.newest);
  // The newest is already on the row, so it is not counted: three ids give "+2 more".
  if (row.ids.size() > 1) {
    if (!out.empty()) out += " · ";
    out += "+" + std::to_string(row.ids.size() - 1) + " more";
  }
  return out;
}

}  // namespace corvane::window
