// BackEntries: the rows of the Back button's menu, one per workspace the
// user can go back to, the most recently left first: its name, its
// project as a second line and its status dot.
//
//   for (const BackEntry& e : BackEntries(navigation.back_list, state)) menu->addAction(...);
//
// Ids whose workspace the mirror no longer holds are left out. Names are
// made visible with VisibleText. Reads the mirror; main thread.
#ifndef CORVANE_WINDOW_BACK_ENTRIES_H_
#define CORVANE_WINDOW_BACK_ENTRIES_H_

#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/State/status_dot_style.h"

namespace corvane::state {
class DaemonState;
}

namespace corvane::window {

struct BackEntry {
  std::string workspace_id;
  std::string title;                    // escaped WorkspaceTitle
  std::optional<std::string> subtitle;  // escaped project name, when known and not empty
  corvane::state::DotStyle dot;         // of the workspace's activity

  bool operator==(const BackEntry&) const = default;
};

std::vector<BackEntry> BackEntries(const std::vector<std::string>& back_list,
                                   const corvane::state::DaemonState& state);

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_BACK_ENTRIES_H_
