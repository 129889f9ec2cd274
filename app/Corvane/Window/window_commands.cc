/*
 * Decides what each menu command looks like for a given CommandState. Validate works from the
 * broadest condition to the narrowest and returns at the first that settles the matter, asking
 * IsEnabled about other windows and RequiresDaemon about the connection. Front classifies the
 * active window, with the help of IsSheet, into the value that state.front holds.
 */
#include "app/Corvane/Window/window_commands.h"

#include <QWidget>

namespace corvane::window {

using shortcuts::ShortcutId;

// Titles and the check mark are set before any return, so a disabled item still carries the right
// ones.
Validation Validate(ShortcutId id, const CommandState& s) {
  Validation v;
  if (id == ShortcutId::kCloseTab) {
    v.title = s.front == FrontWindow::kMain ? shortcuts::Get(ShortcutId::kCloseTab).title : "Close Window";
  }
  if (id == ShortcutId::kToggleInspector) v.title = s.inspector_collapsed ? "Show Inspector" : "Hide Inspector";
  if (id == ShortcutId::kArchivedWorkspaces) v.checked = s.show_archived;

  // The table's disabled entries (Split Left, Split Up, Equalize) stay
  // greyed, as the palette shows them.
  if (!shortcuts::Get(id).enabled) {
    v.enabled = false;
    return v;
  }
  if (!s.window_free) {
    v.enabled = id == ShortcutId::kShowMainWindow;
    return v;
  }
  if (s.palette_key) {
    v.enabled = id == ShortcutId::kSwitchWorkspace || id == ShortcutId::kCommandPalette;
    return v;
  }
  if (s.front != FrontWindow::kMain) {
    v.enabled = IsEnabled(id, s.front);
    return v;
  }
  // History is settled ahead of the connection test, so Back and Forward work while disconnected.
  switch (id) {
    case ShortcutId::kNavigateBack:
      v.enabled = s.can_go_back;
      return v;
    case ShortcutId::kNavigateForward:
      v.enabled = s.can_go_forward;
      return v;
    default:
      break;
  }
  if (!s.connected && RequiresDaemon(id)) {
    v.enabled = false;
    return v;
  }
  // Reached only when connected or when the command needs no daemon. Archiving with a selected row
  // but no connection was already refused above.
  switch (id) {
    case ShortcutId::kCloseTab:
      v.enabled = s.can_close_tab;
      break;
    case ShortcutId::kArchiveWorkspace:
    case ShortcutId::kDeleteWorkspace:
      v.enabled = s.has_selection;
      break;
    case ShortcutId::kFindNext:
    case ShortcutId::kFindPrevious:
      v.enabled = s.search_active;
      break;
    default:
      v.enabled = true;
  }
  return v;
}

bool IsEnabled(ShortcutId id, FrontWindow front) {
  switch (front) {
    case FrontWindow::kMain:
      return true;
    case FrontWindow::kOtherWindow:
      return id == ShortcutId::kShowMainWindow || id == ShortcutId::kShowUsage || id == ShortcutId::kSettings ||
             id == ShortcutId::kCloseTab;
    case FrontWindow::kOtherSheet:
      return id == ShortcutId::kShowMainWindow;
  }
  // Each enumerator returns above; this answers for a value outside the enum.
  return false;
}

bool RequiresDaemon(ShortcutId id) {
  switch (id) {
    case ShortcutId::kNewWorkspace:
    case ShortcutId::kNewWorkspaceSheet:
    case ShortcutId::kAddProject:
    case ShortcutId::kProjectSettings:
    case ShortcutId::kNewShellTab:
    case ShortcutId::kNewAgentSession:
    case ShortcutId::kArchiveWorkspace:
    case ShortcutId::kDeleteWorkspace:
    case ShortcutId::kCleanup:
    case ShortcutId::kSplitRight:
    case ShortcutId::kSplitDown:
    case ShortcutId::kSplitLeft:
    case ShortcutId::kSplitUp:
      return true;
    default:
      return false;
  }
}

// A child widget is never a sheet, whatever its modality, and null gives false.
bool IsSheet(const QWidget* window) {
  return window != nullptr && window->isWindow() && window->windowModality() != Qt::NonModal;
}

FrontWindow Front(const QWidget* key, const QWidget* main) {
  if (key == nullptr || key == main) return FrontWindow::kMain;
  if (IsSheet(key)) {
    // The parent may be a widget deep inside a window, so its top-level window is compared. A
    // sheet without a parent counts as kOtherSheet, even if main is null.
    const QWidget* parent = key->parentWidget() == nullptr ? nullptr : key->parentWidget()->window();
    return parent != nullptr && parent == main ? FrontWindow::kMain : FrontWindow::kOtherSheet;
  }
  return FrontWindow::kOtherWindow;
}

}  // namespace corvane::window
