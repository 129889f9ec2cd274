/*
 * Turns a list of workspace ids into menu rows by looking each one up in the mirrored state,
 * keeping the order of the list and escaping the names on the way.
 */
#include "app/Corvane/Window/back_entries.h"

#include "app/Corvane/State/daemon_state.h"
#include "app/Corvane/State/display_title.h"
#include "app/Vitrel/Core/visible_text.h"

namespace corvane::window {

using corvane::vitrel::VisibleText;

std::vector<BackEntry> BackEntries(const std::vector<std::string>& back_list,
                                   const corvane::state::DaemonState& state) {
  std::vector<BackEntry> out;
  for (const std::string& id : back_list) {
    auto it = state.workspaces().find(id);
    if (it == state.workspaces().end()) continue;
    const corvane::v1::Workspace& w = it->second;
    BackEntry entry;
    entry.workspace_id = id;
    entry.title = VisibleText::Escape(corvane::state::WorkspaceTitle(w));
    auto project = state.projects().find(w.project_id());
    // A project that is unknown or has an empty name leaves subtitle unset, so that a row never
    // carries an empty second line.
    if (project != state.projects().end() && !project->second.name().empty()) {
      entry.subtitle = VisibleText::Escape(project->second.name());
    }
    entry.dot = corvane::state::StatusDotStyle(w.activity().severity(), w.activity().status(), state.connected());
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace corvane::window
