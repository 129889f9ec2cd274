// The application's one fixed table of its 64 user commands and their keys,
// as the original platform writes them: a key character and the command,
// shift, option and control flags. Menus, the key route, the palette,
// tooltips, sheets and the terminal's unbind list all read it; on Linux
// they go through linux_keys.h, which maps each entry to the chord used
// here.
//
//   const Shortcut& s = Get(ShortcutId::kCommandPalette);
//   Chord(s) == "⇧⌘P";  TerminalTriggers(s) == {"super+shift+p", "super+shift+key_p"}
//
// Static data and pure functions: no state, no failures, any thread.
#ifndef CORVANE_SHORTCUTS_SHORTCUT_TABLE_H_
#define CORVANE_SHORTCUTS_SHORTCUT_TABLE_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shortcuts {

// The commands, in table order. RawValue gives each one's name as text
// ("switchWorkspace"), which menus and the palette's recency record store.
enum class ShortcutId : uint8_t {
  kSwitchWorkspace,
  kCommandPalette,
  kShowMainWindow,
  kShowUsage,
  kToggleSidebar,
  kRevealInSidebar,
  kExpandAll,
  kCollapseAll,
  kToggleInspector,
  kNewWorkspace,
  kNewWorkspaceSheet,
  kArchivedWorkspaces,
  kArchiveWorkspace,
  kDeleteWorkspace,
  kCleanup,
  kConfirm,
  kNextWorkspace,
  kPreviousWorkspace,
  kSelectWorkspace1,
  kSelectWorkspace2,
  kSelectWorkspace3,
  kSelectWorkspace4,
  kSelectWorkspace5,
  kSelectWorkspace6,
  kSelectWorkspace7,
  kSelectWorkspace8,
  kSelectWorkspace9,
  kSplitRight,
  kSplitDown,
  kSplitLeft,
  kSplitUp,
  kFocusLeft,
  kFocusRight,
  kFocusUp,
  kFocusDown,
  kToggleZoom,
  kEqualize,
  kNewShellTab,
  kNewAgentSession,
  kCloseTab,
  kRenameTab,
  kSelectTab1,
  kSelectTab2,
  kSelectTab3,
  kSelectTab4,
  kSelectTab5,
  kSelectTab6,
  kSelectTab7,
  kSelectTab8,
  kSelectTab9,
  kNextTab,
  kPreviousTab,
  kJumpToLatestUnread,
  kNextNeedingAttention,
  kFind,
  kFindNext,
  kFindPrevious,
  kUseSelectionForFind,
  kCopyWorkspacePath,
  kNavigateBack,
  kNavigateForward,
  kAddProject,
  kProjectSettings,
  kSettings,
};
inline constexpr size_t kShortcutCount = 64;

// Every id in declaration order.
const std::array<ShortcutId, kShortcutCount>& AllIds();

// "switchWorkspace" for kSwitchWorkspace, and so on.
std::string_view RawValue(ShortcutId id);
// The id whose raw value is exactly text (case-sensitive), or none.
std::optional<ShortcutId> IdFromRawValue(std::string_view text);

// Modifier flags as the original platform stores them in a menu item.
enum ModifierFlag : uint32_t {
  kShiftFlag = 0x20000,
  kControlFlag = 0x40000,
  kOptionFlag = 0x80000,
  kCommandFlag = 0x100000,
};
// The four flags above; a key event's other flags (caps lock, keypad,
// function) are ignored when matching.
inline constexpr uint32_t kModifierMask = 0x1E0000;

// Key texts without a printable character (UTF-8). The arrows are the
// original platform's function-key characters U+F700..U+F703.
inline constexpr std::string_view kLeft = "\uF702";
inline constexpr std::string_view kRight = "\uF703";
inline constexpr std::string_view kUp = "\uF700";
inline constexpr std::string_view kDown = "\uF701";
inline constexpr std::string_view kReturn = "\r";
inline constexpr std::string_view kTab = "\t";
inline constexpr std::string_view kBackspace = "\b";

// kSheet: the default-button key of sheets; no menu item, not in the
// palette. Only kConfirm has it.
enum class Scope : uint8_t { kMenu, kSheet };

struct Shortcut {
  ShortcutId id;
  std::string title;
  std::string key;         // one character, or empty for no key
  uint32_t modifiers = 0;  // ModifierFlag bits; 0 for none
  bool enabled = true;     // a disabled entry binds nothing
  Scope scope = Scope::kMenu;
};

// The 64 entries in ShortcutId order, built on first use.
const std::vector<Shortcut>& All();
// The entry of id.
const Shortcut& Get(ShortcutId id);

// kSelectWorkspace1..9 and kSelectTab1..9; the menu tags item n with n.
const std::array<ShortcutId, 9>& WorkspaceSlots();
const std::array<ShortcutId, 9>& TabSlots();

// Key text to the original platform's virtual key code on a US layout.
const std::map<std::string, int, std::less<>>& UsKeyCodes();
// Key text to the terminal's names for that key: the character and the
// physical key ("p" -> "p", "key_p"), or the one name of a key without a
// character ("\r" -> "enter").
const std::map<std::string, std::vector<std::string>, std::less<>>& TerminalKeyNames();
// Key text to the glyph shown for it in chords (Return "↩", the arrows...).
const std::map<std::string, std::string, std::less<>>& KeyGlyphs();

// The key combination as the original platform shows it: "⌃⌥⇧⌘" in that
// order for the flags set, then the key's glyph or the key in upper case.
// Empty for an entry without key and modifiers.
std::string Chord(const Shortcut& s);

// The terminal triggers the entry's combination produces, with the
// original platform's command key as "super": one per terminal name of the
// key. Empty when the entry is disabled or its key has no name.
std::vector<std::string> TerminalTriggers(const Shortcut& s);

// TerminalTriggers of every entry, in table order.
std::vector<std::string> UnbindTriggers();

// Whether a key event of the original platform, by its virtual key code and
// modifier flags, is the entry's combination. An entry whose key has no
// code matches nothing.
bool MatchesKeyCode(const Shortcut& s, int key_code, uint32_t modifier_flags);

}  // namespace corvane::shortcuts

#endif  // CORVANE_SHORTCUTS_SHORTCUT_TABLE_H_
