// The command palette's rows: switching to a workspace, or running one of
// the application's commands by name. Everything is computed afresh at
// every keystroke from the mirror and the shortcut table; nothing is held.
//
//   std::vector<Item> rows = WorkspaceItems(state, sidebar_order, query, current);
//   std::optional<size_t> first = DefaultSelection(rows, Mode::kWorkspaces, query);
//
// Rows are ranked by Score (fuzzy.h); equal scores keep the input order.
// Main thread (the mirror is read); no failures.
#ifndef CORVANE_PALETTE_PALETTE_MODEL_H_
#define CORVANE_PALETTE_PALETTE_MODEL_H_

#include <QString>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Shortcuts/shortcut_table.h"
#include "app/Corvane/State/daemon_state.h"

namespace corvane::palette {

using TimePoint = std::chrono::system_clock::time_point;

enum class Mode { kWorkspaces, kCommands };

// What a row stands for: a workspace by id, or a command.
struct Target {
  enum class Kind { kWorkspace, kCommand };
  Kind kind = Kind::kWorkspace;
  std::string workspace_id;                                         // kWorkspace
  shortcuts::ShortcutId command = shortcuts::ShortcutId::kSwitchWorkspace;  // kCommand

  static Target Workspace(std::string id) { return {Kind::kWorkspace, std::move(id), {}}; }
  static Target Command(shortcuts::ShortcutId id) { return {Kind::kCommand, {}, id}; }
  bool operator==(const Target& o) const {
    return kind == o.kind && (kind == Kind::kWorkspace ? workspace_id == o.workspace_id : command == o.command);
  }
};

// One row. A row's identity is its target.
struct Item {
  Target target;
  QString title;
  QString subtitle;  // empty for commands
  QString chord;     // empty for workspaces
  bool enabled = true;  // disabled rows are dimmed and can be neither selected nor run

  bool operator==(const Item&) const = default;
};

// Workspaces not archived: the current one first, then the most recently
// viewed, then by sidebar position (ids missing from sidebar_order last),
// then by id; ranked by the better score of the query in the title and in
// the project name (never the branch).
std::vector<Item> WorkspaceItems(const state::DaemonState& state, const std::vector<std::string>& sidebar_order,
                                 const QString& query, const std::optional<std::string>& current);

// The commands of the table except the two that open the palette, the
// workspace and tab slots and the sheet-only entry, with their Linux
// chords; scored by title plus the recency boost; every enabled row before
// every disabled one.
std::vector<Item> CommandItems(const std::vector<shortcuts::Shortcut>& table,
                               const std::map<shortcuts::ShortcutId, TimePoint>& recency, TimePoint now,
                               const QString& query);

// 0 to 6 points for a command last run at last_used: 6 just now, halving
// every 7 days, 0 past 30 days; a date in the future counts as now.
int RecencyBoost(std::optional<TimePoint> last_used, TimePoint now);

// The row selected after a rebuild: in workspace mode with a blank query
// and two or more rows, row 1 (row 0 is the current workspace); else the
// first enabled row; none when no row is enabled.
std::optional<size_t> DefaultSelection(const std::vector<Item>& rows, Mode mode, const QString& query);

}  // namespace corvane::palette

#endif  // CORVANE_PALETTE_PALETTE_MODEL_H_
