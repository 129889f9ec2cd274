// Which session the user is looking at: ViewedInput, the window facts that
// decide it, and ViewedRule, the pure rule over them. The viewed
// tracker (viewed_tracker.h) reports the answer to the daemon; the banners
// apply the same rule to tell whether a notification concerns the session
// on screen.
//
//   ViewedInput in = ViewedWindowFacts(main_window, palette_is_key);
//   in.selected_workspace = sidebar.SelectedWorkspace();  // and the page's focus
//   std::optional<std::string> viewed = ViewedRule::ViewedSession(in);
//
// Value types and pure functions; any thread.
#ifndef CORVANE_STATE_VIEWED_RULE_H_
#define CORVANE_STATE_VIEWED_RULE_H_

#include <optional>
#include <string>

namespace corvane::state {

// The facts, as the main window controller fills them; without a main
// window, workspace page or sidebar every field is false or none.
struct ViewedInput {
  bool app_active = false;    // the application is active
  bool window_key = false;    // the main window has the keyboard focus
  bool palette_key = false;   // the command palette over the main window has it
  bool window_visible = false;  // the main window is shown, exposed and not minimised
  std::optional<std::string> selected_workspace;  // the sidebar's selected workspace
  std::optional<std::string> focused_surface_session;  // the terminal with the focus in the page
  bool focused_surface_is_selected_tab = false;  // that terminal is its pane's selected tab
  std::optional<std::string> focused_surface_workspace;  // the page's workspace, while a terminal has the focus

  friend bool operator==(const ViewedInput&, const ViewedInput&) = default;
};

struct ViewedRule {
  // The focused terminal's session when the application is active, the
  // main window or its palette has the focus, the window is visible, that
  // terminal is its pane's selected tab, and it belongs to the workspace
  // selected in the sidebar (all three ids present); none otherwise.
  static std::optional<std::string> ViewedSession(const ViewedInput& input);
};

}  // namespace corvane::state

#endif  // CORVANE_STATE_VIEWED_RULE_H_
