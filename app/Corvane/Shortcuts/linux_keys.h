// The shortcut table's chords on Linux. The command key becomes Ctrl+Shift
// as in Linux terminals, so that every Ctrl+letter stays with the program
// in the terminal; where that makes two commands meet, or lands on a chord
// the desktop keeps, one of them moves (Ctrl+Alt+Shift, Alt+arrows between
// panes, Alt+digit for tabs). Disabled entries bind nothing; Split Left and
// Split Up have no chord at all until they are enabled.
//
//   menu_action->setShortcut(KeySequence(ShortcutId::kNewShellTab));  // Ctrl+Shift+T
//   tooltip += NativeChord(ShortcutId::kFind);                          // "Ctrl+Shift+F"
//   app.SetUnbindTriggers(LinuxUnbindTriggers());
//
// Every chord shown to the user (menus, palette, tooltips, chords inside
// fixed texts, sheet buttons) comes from here through NativeChord, and so
// does the terminal's unbind list. Pure functions over static data; the
// table is built on first use.
#ifndef CORVANE_SHORTCUTS_LINUX_KEYS_H_
#define CORVANE_SHORTCUTS_LINUX_KEYS_H_

#include <QKeySequence>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "app/Corvane/Shortcuts/shortcut_table.h"

namespace corvane::shortcuts {

// The entry's chord on Linux, disabled entries included (Equalize shows
// Ctrl+Shift+=); empty for an entry without a key and for Split Left and
// Split Up.
QKeySequence KeySequence(ShortcutId id);

// The chord as the desktop writes it ("Ctrl+Alt+Shift+P", "Ctrl+Return");
// empty when KeySequence is.
QString NativeChord(ShortcutId id);

// Whether the entry binds its chord: enabled and with one. A menu item of
// an entry that does not gets no key.
bool Binds(ShortcutId id);

// The terminal triggers of the entry's Linux chord, in the terminal's
// spelling ("ctrl+alt+shift+p"): modifiers as "ctrl+alt+shift+", then the
// key's character form and its physical form where it has both
// ("ctrl+shift+[", "ctrl+shift+bracket_left"; "alt+arrow_left" alone).
// Empty when the entry does not bind.
std::vector<std::string> LinuxTerminalTriggers(ShortcutId id);

// LinuxTerminalTriggers of every entry in table order: the keys the
// terminal must leave to the application's menu.
std::vector<std::string> LinuxUnbindTriggers();

// The standard menu items that carry a key on Linux ("Quit Corvane",
// "Copy", "Paste", "Select All", "Minimize"); the macOS-only Hide items
// are left out.
struct MenuChord {
  std::string_view title;
  QKeySequence keys;
};
const std::vector<MenuChord>& StandardMenuChords();

}  // namespace corvane::shortcuts

#endif  // CORVANE_SHORTCUTS_LINUX_KEYS_H_
