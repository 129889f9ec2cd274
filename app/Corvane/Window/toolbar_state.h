// ToolbarState: everything the window toolbar shows, as one value computed
// from what it follows: the mirror, the daemon connection, the sidebar's
// selection, whether the sidebar and inspector columns are collapsed, and
// the navigation history. The toolbar widget only applies it.
//
//   ToolbarInputs in{MirrorInputsOf(state, sidebar), link, sidebar_collapsed, inspector_collapsed, navigation};
//   ToolbarState s = ToolbarStateOf(in);
//   back->setEnabled(s.back_enabled);
//
// Pure but MirrorInputsOf, which reads the mirror and the sidebar's current
// rows (main thread). Chords in tooltips are the Linux ones of the shortcut
// table.
#ifndef CORVANE_WINDOW_TOOLBAR_STATE_H_
#define CORVANE_WINDOW_TOOLBAR_STATE_H_

#include <optional>
#include <string>
#include <vector>

#include "app/Corvane/Sidebar/git_marks.h"
#include "app/Corvane/Window/diff_summary.h"
#include "app/Corvane/Window/header_title.h"
#include "corvane/v1/workspace.pb.h"

namespace corvane::state {
class DaemonState;
}
namespace corvane::sidebar {
class SidebarController;
}

namespace corvane::window {

// The daemon connection as the toolbar needs it.
enum class LinkState { kConnected, kReconnecting, kNotResponding };

// What the navigation history offers; back_list holds the workspace ids
// that can still be shown, the most recently left first.
struct Navigation {
  bool can_go_back = false;
  bool can_go_forward = false;
  std::vector<std::string> back_list;

  bool operator==(const Navigation&) const = default;
};

// What the toolbar reads of the mirror and the sidebar.
struct MirrorInputs {
  int waiting = 0;  // workspaces waiting for the user
  int unread = 0;   // unread notifications
  // The workspace of the selected sidebar row (a session row's too), with
  // its project's name when the mirror knows the project.
  std::optional<corvane::v1::Workspace> shown;
  std::optional<std::string> project_name;
};

struct ToolbarInputs {
  MirrorInputs mirror;
  LinkState link = LinkState::kReconnecting;
  bool sidebar_collapsed = false;
  bool inspector_collapsed = true;
  Navigation navigation;
};

struct ToolbarState {
  bool back_enabled = false;
  bool forward_enabled = false;

  std::string sidebar_label;  // "Show Sidebar" or "Hide Sidebar"
  std::string sidebar_tooltip;
  // The space before the sidebar buttons, which keeps them at the sidebar
  // column's trailing edge; gone while the sidebar is collapsed.
  bool leading_space_shown = true;

  bool add_project_enabled = false;
  bool bell_enabled = false;
  bool capsule_shown = true;  // the connection capsule: only while not connected

  std::string waiting_text;  // "3 waiting"
  bool waiting_shown = false;

  std::optional<HeaderTitle> header;
  std::optional<DiffSummary> diff;
  corvane::sidebar::GitMarks git;
  std::string diff_tooltip;  // what the counts compare
  bool diff_shown = false;

  std::optional<std::string> folder;  // the shown workspace's path, when not empty
  bool open_in_enabled = false;

  int unread = 0;
  std::string bell_tooltip;     // "1 unread notification", "0 unread notifications"
  std::string bell_accessible;  // "Notifications, 2 unread"
  int bell_badge = 0;           // the count on the bell; 0 draws none

  std::string inspector_label;  // "Show Inspector" or "Hide Inspector"
  std::string inspector_tooltip;
};

MirrorInputs MirrorInputsOf(const corvane::state::DaemonState& state,
                            const corvane::sidebar::SidebarController& sidebar);

ToolbarState ToolbarStateOf(const ToolbarInputs& in);

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_TOOLBAR_STATE_H_
