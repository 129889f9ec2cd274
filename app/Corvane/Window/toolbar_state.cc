/*
 * Works out the toolbar's texts and flags in two steps. MirrorInputsOf first copies the counts,
 * the selected workspace and its project's name out of the live mirror. ToolbarStateOf then
 * derives everything from those copies plus the link, the collapsed flags and the navigation. It
 * keeps nothing between calls, so a caller computes a new state after each change.
 */
#include "app/Corvane/Window/toolbar_state.h"

#include "app/Corvane/Shortcuts/linux_keys.h"
#include "app/Corvane/Sidebar/sidebar_controller.h"
#include "app/Corvane/State/daemon_state.h"

namespace corvane::window {

using corvane::shortcuts::NativeChord;
using corvane::shortcuts::ShortcutId;

namespace {

std::string WithChord(const std::string& label, ShortcutId id) {
  return label + " (" + NativeChord(id).toStdString() + ")";
}

}  // namespace

MirrorInputs MirrorInputsOf(const corvane::state::DaemonState& state,
                            const corvane::sidebar::SidebarController& sidebar) {
  MirrorInputs in;
  in.waiting = state.WaitingCount();
  in.unread = static_cast<int>(state.notifications().size());
  if (const auto& selection = sidebar.selection()) {
    if (const corvane::v1::Workspace* w = sidebar.WorkspaceOf(*selection)) {
      auto project = state.projects().find(w->project_id());
      // A project with an empty name gives a present but empty string; an unknown project leaves
      // project_name unset. The workspace is shown in both cases.
      if (project != state.projects().end()) in.project_name = project->second.name();
      in.shown = *w;
    }
  }
  return in;
}

ToolbarState ToolbarStateOf(const ToolbarInputs& in) {
  ToolbarState s;
  // Reconnecting and not responding count the same here.
  const bool connected = in.link == LinkState::kConnected;
  s.back_enabled = in.navigation.can_go_back;
  s.forward_enabled = in.navigation.can_go_forward;

  s.sidebar_label = in.sidebar_collapsed ? "Show Sidebar" : "Hide Sidebar";
  s.sidebar_tooltip = WithChord(s.sidebar_label, ShortcutId::kToggleSidebar);
  s.leading_space_shown = !in.sidebar_collapsed;

  s.add_project_enabled = connected;
  s.bell_enabled = connected;
  s.capsule_shown = !connected;

  s.waiting_text = std::to_string(in.mirror.waiting) + " waiting";
  // The text is built even when hidden: with 3 waiting and the sidebar open it is "3 waiting" but
  // not shown.
  s.waiting_shown = in.sidebar_collapsed && in.mirror.waiting > 0;

  if (const auto& w = in.mirror.shown) {
    s.header = TitleOf(*w, in.mirror.project_name);
    s.diff = DiffSummaryOf(*w);
    s.git = corvane::sidebar::GitMarks(*w);
    s.diff_tooltip = corvane::sidebar::GitMarks::DiffTooltip(w->diff());
    // Either part is enough: a branch one commit ahead shows the item without a diff, while an
    // all-zero diff without marks does not.
    s.diff_shown = s.diff.has_value() || !s.git.IsEmpty();
    if (!w->path().empty()) s.folder = w->path();
  }
  s.open_in_enabled = s.folder.has_value();

  s.unread = in.mirror.unread;
  s.bell_tooltip = s.unread == 1 ? "1 unread notification" : std::to_string(s.unread) + " unread notifications";
  s.bell_accessible = "Notifications, " + std::to_string(s.unread) + " unread";
  s.bell_badge = s.unread;

  s.inspector_label = in.inspector_collapsed ? "Show Inspector" : "Hide Inspector";
  s.inspector_tooltip = WithChord(s.inspector_label, ShortcutId::kToggleInspector);
  return s;
}

}  // namespace corvane::window
