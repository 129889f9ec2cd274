// The main menu, built once from the shortcut table: seven menus (the
// application's, "File", "Edit", "View", "Workspace", "Layout" and
// "Window") with every command of the table but the sheets' Confirm in
// exactly one of them, in the table's groups. Each command item carries
// the command's Linux chord (linux_keys.h; Qt shows it as NativeText) when
// the command binds one; a disabled command (Split Left, Split Up,
// Equalize) is listed without a key. The numbered commands' items carry
// the tag 1 to 9. The macOS-only items (Hide, Hide Others, Show All, Zoom,
// Bring All to Front) are left out.
//
//   MenuTarget target;
//   target.perform = [&](ShortcutId id, int tag) { controller.Run(id, tag); };
//   window.setMenuBar(MainMenu(target, MenuUpdater{}));
//
// Chords are application-wide (Qt::ApplicationShortcut), as a main menu's
// are, and act while the bar is in a shown window (QMainWindow::setMenuBar).
// A lone Alt press does not move the keyboard into the bar. Main thread
// only.
#ifndef CORVANE_APP_MENU_BUILDER_H_
#define CORVANE_APP_MENU_BUILDER_H_

#include <QString>
#include <functional>
#include <optional>

#include "app/Corvane/Shortcuts/shortcut_table.h"

class QAction;
class QMenuBar;
class QObject;
class QWidget;

namespace corvane::app {

// What the command items act on: the main window controller. Every member
// may be empty; the items then do nothing and are always enabled.
struct MenuTarget {
  // Carries out the command of an item. tag is the item's 1 to 9 for the
  // numbered commands (Select Workspace n, Select Tab n), else 0.
  std::function<void(shortcuts::ShortcutId id, int tag)> perform;
  // Whether a command item is enabled now. Asked for every item of a menu
  // just before that menu opens, and for an item again when it is
  // triggered (false then drops it). The item keeps the answer: a disabled
  // item's chord never fires, so the target sets every item's enabled
  // state again whenever what it depends on changes. May retitle the item
  // ("Close Window", "Hide Inspector"); the builder never changes titles
  // again.
  std::function<bool(shortcuts::ShortcutId id, QAction* item)> validate;
  // The application menu's "About <name>".
  std::function<void()> show_about;
};

// The update checker. "Check for Updates…" is enabled only while
// can_check gives true; without it the item stays disabled.
struct MenuUpdater {
  std::function<bool()> can_check;
  std::function<void()> check;
};

// The complete main menu, parent as its parent. The application menu is
// titled QGuiApplication::applicationDisplayName() (by default the
// program's name), read once, and so are "About <name>" and "Quit <name>".
// quit is "Quit <name>"'s action; empty, it is QCoreApplication::quit.
// Edit's Copy, Paste and Select All go to the focused widget (the one
// that had the keyboard before the menu, when the menu has it) or the
// nearest of its ancestors that has a slot copy(), paste() or selectAll(),
// as text widgets do; "Minimize" minimises the active window.
QMenuBar* MainMenu(const MenuTarget& target, const MenuUpdater& updater, std::function<void()> quit = {},
                   QWidget* parent = nullptr);

// The command item of a table entry, for target: its title, its Linux chord
// when it binds one, its tag, and the command in its data (RawValue, as
// text). Owned by parent.
QAction* CommandItem(shortcuts::ShortcutId id, const MenuTarget& target, QObject* parent);

// The command of an item CommandItem made, or none for any other action.
std::optional<shortcuts::ShortcutId> CommandOf(const QAction* item);
// The item's tag: 1 to 9 for the numbered commands, else 0.
int TagOf(const QAction* item);

// The menu as text, one line per item in order, each field separated by a
// tab: the menu's title, the item's title, its chord as the desktop writes
// it (empty when it has none), "enabled" or "disabled". A separator is the
// menu's title and "-". Each menu is validated first, as if it opened.
QString DumpMenu(QMenuBar* menu);

}  // namespace corvane::app

#endif  // CORVANE_APP_MENU_BUILDER_H_
