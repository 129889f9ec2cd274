// Which menu commands the main window offers at a moment, as one pure
// function of that moment's facts. The main window gathers a
// CommandState at every change of what it shows (the key window, a sheet,
// the palette, the connection, the selection, the history) and applies
// Validate to every command item of the main menu, so that an item's
// enabled state, title and check mark are always current: Qt never fires
// the chord of a disabled QAction, so enabling only when a menu opens
// would leave chords stale.
//
//   CommandState s = window.CurrentCommandState();
//   Validation v = Validate(ShortcutId::kCloseTab, s);
//   item->setEnabled(v.enabled); if (v.title) item->setText(*v.title);
//
// The rules, in order: "Close Tab" is titled "Close Window" while another
// window is in front, "Show Inspector" / "Hide Inspector" follow the
// inspector; with a sheet up only Show Main Window is enabled; with the
// palette focused only its two commands; with another window in front
// only Show Main Window, Usage, Settings (and Close Window); then the
// history, the daemon's connection, the focused tab, the sidebar's
// selection and the terminal's search decide their own commands.
//
// Pure functions and value types, but Front and IsSheet, which read
// widgets; main thread for those.
#ifndef CORVANE_WINDOW_WINDOW_COMMANDS_H_
#define CORVANE_WINDOW_WINDOW_COMMANDS_H_

#include <optional>
#include <string>

#include "app/Corvane/Shortcuts/shortcut_table.h"

class QWidget;

namespace corvane::window {

// What the key window is, as seen from the main window.
enum class FrontWindow {
  kMain,         // none, the main window, or a sheet of the main window
  kOtherWindow,  // another window that is not a sheet (settings, usage, about)
  kOtherSheet,   // a sheet of another window, or one without a parent
};

// The facts that enabling reads.
struct CommandState {
  FrontWindow front = FrontWindow::kMain;
  bool window_free = true;         // no sheet up on the main window
  bool palette_key = false;        // the command palette has the keyboard
  bool connected = false;          // the daemon is connected
  bool inspector_collapsed = true;
  bool show_archived = false;      // the sidebar lists archived workspaces
  bool can_go_back = false;        // a usable workspace behind
  bool can_go_forward = false;
  bool can_close_tab = false;      // the shown workspace has a focused tab
  bool has_selection = false;      // the sidebar has a selected row
  bool search_active = false;      // the focused terminal has a search

  bool operator==(const CommandState&) const = default;
};

// What one item becomes.
struct Validation {
  bool enabled = true;
  std::optional<std::string> title;  // a new title, none: unchanged
  std::optional<bool> checked;       // the check mark, none: no check mark

  bool operator==(const Validation&) const = default;
};

// The item of a command under state.
Validation Validate(shortcuts::ShortcutId id, const CommandState& state);

// With another window or sheet in front: the few commands that still act.
bool IsEnabled(shortcuts::ShortcutId id, FrontWindow front);

// The thirteen commands that need a connected daemon: creating
// workspaces, projects, shells, agents and splits, archiving, deleting and
// cleaning up.
bool RequiresDaemon(shortcuts::ShortcutId id);

// Whether window is a sheet: a modal dialog (window- or
// application-modal), as alerts and sheets are shown here.
bool IsSheet(const QWidget* window);

// key: the active window (may be null); main: the main window.
FrontWindow Front(const QWidget* key, const QWidget* main);

}  // namespace corvane::window

#endif  // CORVANE_WINDOW_WINDOW_COMMANDS_H_
