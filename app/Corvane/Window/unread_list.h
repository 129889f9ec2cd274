// UnreadList: the unread notifications as the bell's popover lists them,
// one row per session (a notification without a session stands alone),
// rows ordered by their newest notification, oldest first, so the latest
// is at the bottom; with each row's place, age and footer texts.
//
//   auto rows = UnreadRows(state.UnreadOldestFirst());
//   for (const UnreadRow& row : rows) {
//     auto source = SourceOf(row.newest, state);
//     age->setText(QString::fromStdString(UnreadAge(row.newest.at(), now)));
//   }
//
// Names, titles and bodies are made visible with VisibleText. Pure but
// SourceOf, which reads the mirror (main thread).
#ifndef CORVANE_WINDOW_UNREAD_LIST_H_
#define CORVANE_WINDOW_UNREAD_LIST_H_

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "corvane/v1/event.pb.h"

namespace corvane::state {
class DaemonState;
}

namespace corvane::window {

struct UnreadRow {
  corvane::v1::SessionNotification newest;  // the row's identity is newest.id()
  std::vector<std::string> ids;             // every id of the group, oldest first; never empty

  bool operator==(const UnreadRow& other) const;
};

// Where a notification came from, escaped; none when the mirror lacks its
// workspace.
struct UnreadSource {
  std::string workspace;
  std::optional<std::string> project;  // none when unknown or unnamed

  bool operator==(const UnreadSource&) const = default;
};

// Groups notifications given oldest first (as DaemonState::UnreadOldestFirst
// gives them) by session: a row moves to the end at each notification of
// its group, and keeps the last one as its newest.
std::vector<UnreadRow> UnreadRows(const std::vector<corvane::v1::SessionNotification>& oldest_first);

// Every id of the rows, row by row, as "Mark All Read" sends them.
std::vector<std::string> AllIds(const std::vector<UnreadRow>& rows);

// "now" under 5 s (and for a time in the future), then "12s", "3m", "5h",
// "2d", each rounded down. Times too far apart for 64-bit seconds count as
// the farthest.
std::string UnreadAge(const google::protobuf::Timestamp& at, std::chrono::system_clock::time_point now);

std::optional<UnreadSource> SourceOf(const corvane::v1::SessionNotification& notification,
                                     const corvane::state::DaemonState& state);

// The first line's leading text without a source: the escaped title, or
// "Notification" when it is empty.
std::string TitleLine(const corvane::v1::SessionNotification& notification);

// The third line: with a source, the title (as TitleLine); with more than
// one id, "+n more"; joined by " · ". Empty when neither applies.
std::string Footer(const UnreadRow& row, const std::optional<UnreadSource>& source);

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_UNREAD_LIST_H_
