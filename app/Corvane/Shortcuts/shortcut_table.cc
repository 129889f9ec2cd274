/*
 * Joins compile-time literal blocks and two generated runs of nine into one vector, once, on the
 * first call of All. Positions in that vector equal the ShortcutId values, and the raw names sit
 * in a separate array under the same order. Chord, TerminalTriggers and MatchesKeyCode take one
 * entry and translate its key text through a map: glyphs, terminal names or US key codes. A letter
 * or sign new to the table therefore needs a row in the last two maps as well. The tables are
 * handed out as const references, so callers need no order of calls.
 */
#include "app/Corvane/Shortcuts/shortcut_table.h"

namespace corvane::shortcuts {
namespace {

constexpr uint32_t kCmd = kCommandFlag;
constexpr uint32_t kShift = kShiftFlag;
constexpr uint32_t kCtrl = kControlFlag;
constexpr uint32_t kOpt = kOptionFlag;

// Indexed by the numeric value of ShortcutId, so a string must sit at its command's position in
// the enum. One string too few would still compile and leave an empty view in the last slot;
// swapped strings would give two commands each other's names.
constexpr std::array<std::string_view, kShortcutCount> kRawValues = {
    "switchWorkspace",   "commandPalette",    "showMainWindow",    "showUsage",
    "toggleSidebar",     "revealInSidebar",   "expandAll",         "collapseAll",
    "toggleInspector",   "newWorkspace",      "newWorkspaceSheet", "archivedWorkspaces",
    "archiveWorkspace",  "deleteWorkspace",   "cleanup",           "confirm",
    "nextWorkspace",     "previousWorkspace", "selectWorkspace1",  "selectWorkspace2",
    "selectWorkspace3",  "selectWorkspace4",  "selectWorkspace5",  "selectWorkspace6",
    "selectWorkspace7",  "selectWorkspace8",  "selectWorkspace9",  "splitRight",
    "splitDown",         "splitLeft",         "splitUp",           "focusLeft",
    "focusRight",        "focusUp",           "focusDown",         "toggleZoom",
    "equalize",          "newShellTab",       "newAgentSession",   "closeTab",
    "renameTab",         "selectTab1",        "selectTab2",        "selectTab3",
    "selectTab4",        "selectTab5",        "selectTab6",        "selectTab7",
    "selectTab8",        "selectTab9",        "nextTab",           "previousTab",
    "jumpToLatestUnread", "nextNeedingAttention", "find",          "findNext",
    "findPrevious",      "useSelectionForFind", "copyWorkspacePath", "navigateBack",
    "navigateForward",   "addProject",        "projectSettings",   "settings",
};

// A table row that can be constexpr, since it holds views of string literals. Append turns it into
// a Shortcut that owns its strings. Rows that leave out the fifth value are enabled.
struct Literal {
  ShortcutId id;
  std::string_view title;
  std::string_view key;
  uint32_t modifiers;
  bool enabled = true;
};

// Ids 0 to 17, in enum order. An empty key with 0 modifiers is a command without a combination:
// Chord gives an empty string, TerminalTriggers gives no triggers and MatchesKeyCode returns
// false.
constexpr Literal kFirst[] = {
    {ShortcutId::kSwitchWorkspace, "Switch Workspace", "p", kCmd},
    {ShortcutId::kCommandPalette, "Command Palette", "p", kCmd | kShift},
    {ShortcutId::kShowMainWindow, "Show Main Window", "0", kCmd | kShift},
    {ShortcutId::kShowUsage, "Usage", "", 0},
    {ShortcutId::kToggleSidebar, "Toggle Sidebar", "[", kCmd},
    {ShortcutId::kRevealInSidebar, "Reveal in Sidebar", "e", kCmd | kShift},
    {ShortcutId::kExpandAll, "Expand All", "]", kCmd | kCtrl},
    {ShortcutId::kCollapseAll, "Collapse All", "[", kCmd | kCtrl},
    {ShortcutId::kToggleInspector, "Show Inspector", "i", kCmd | kOpt},
    {ShortcutId::kNewWorkspace, "New Workspace", "n", kCmd},
    {ShortcutId::kNewWorkspaceSheet, "New Workspace\u2026", "n", kCmd | kShift},
    {ShortcutId::kArchivedWorkspaces, "Archived Workspaces", "a", kCmd | kCtrl},
    {ShortcutId::kArchiveWorkspace, "Archive Workspace", "", 0},
    {ShortcutId::kDeleteWorkspace, "Delete Workspace\u2026", "", 0},
    {ShortcutId::kCleanup, "Sync PRs and Clean Up\u2026", "", 0},
    {ShortcutId::kConfirm, "Confirm", kReturn, kCmd},
    {ShortcutId::kNextWorkspace, "Next Workspace", kDown, kCmd | kCtrl},
    {ShortcutId::kPreviousWorkspace, "Previous Workspace", kUp, kCmd | kCtrl},
};

// Ids 27 to 40, following the nine workspace slots at 18 to 26. The rows ending in false still
// have a chord to show, but TerminalTriggers returns nothing for them, so they are absent from the
// unbind list.
constexpr Literal kSecond[] = {
    {ShortcutId::kSplitRight, "Split Right", "d", kCmd},
    {ShortcutId::kSplitDown, "Split Down", "d", kCmd | kShift},
    {ShortcutId::kSplitLeft, "Split Left", "d", kCmd | kOpt, false},
    {ShortcutId::kSplitUp, "Split Up", "d", kCmd | kOpt | kShift, false},
    {ShortcutId::kFocusLeft, "Focus Left", kLeft, kCmd | kOpt},
    {ShortcutId::kFocusRight, "Focus Right", kRight, kCmd | kOpt},
    {ShortcutId::kFocusUp, "Focus Up", kUp, kCmd | kOpt},
    {ShortcutId::kFocusDown, "Focus Down", kDown, kCmd | kOpt},
    {ShortcutId::kToggleZoom, "Toggle Zoom", kReturn, kCmd | kShift},
    {ShortcutId::kEqualize, "Equalize", "=", kCmd | kShift, false},
    {ShortcutId::kNewShellTab, "New Shell Tab", "t", kCmd},
    {ShortcutId::kNewAgentSession, "New Agent Session\u2026", "t", kCmd | kOpt},
    {ShortcutId::kCloseTab, "Close Tab", "w", kCmd},
    {ShortcutId::kRenameTab, "Rename Tab\u2026", "r", kCtrl | kShift},
};

// Ids 50 to 63, following the nine tab slots at 41 to 49. Across the whole table no pair of key
// and flags occurs twice: "u" comes once with command and shift, once with command and control. A
// new row has to keep that, or one key press would match two commands.
constexpr Literal kThird[] = {
    {ShortcutId::kNextTab, "Next Tab", kTab, kCtrl},
    {ShortcutId::kPreviousTab, "Previous Tab", kTab, kCtrl | kShift},
    {ShortcutId::kJumpToLatestUnread, "Jump to Latest Unread", "u", kCmd | kShift},
    {ShortcutId::kNextNeedingAttention, "Next Needing Attention", "u", kCmd | kCtrl},
    {ShortcutId::kFind, "Find\u2026", "f", kCmd},
    {ShortcutId::kFindNext, "Find Next", "g", kCmd},
    {ShortcutId::kFindPrevious, "Find Previous", "g", kCmd | kShift},
    {ShortcutId::kUseSelectionForFind, "Use Selection for Find", "e", kCmd},
    {ShortcutId::kCopyWorkspacePath, "Copy Workspace Path", "c", kCmd | kShift},
    {ShortcutId::kNavigateBack, "Back", kLeft, kCmd | kCtrl},
    {ShortcutId::kNavigateForward, "Forward", kRight, kCmd | kCtrl},
    {ShortcutId::kAddProject, "Add Project\u2026", "o", kCmd | kShift},
    {ShortcutId::kProjectSettings, "Project Settings\u2026", "", 0},
    {ShortcutId::kSettings, "Settings\u2026", ",", kCmd},
};

// N is deduced from the block, so rows can be added without a count to update. Rows land in out in
// the order they are written, which is what fixes their final positions.
template <size_t N>
void Append(std::vector<Shortcut>& out, const Literal (&block)[N]) {
  for (const Literal& l : block) {
    // Scope is kMenu for all rows here; All changes the one exception after the blocks are joined.
    out.push_back({l.id, std::string(l.title), std::string(l.key), l.modifiers, l.enabled, Scope::kMenu});
  }
}

// The numbered run "<title> 1" .. "<title> 9" on the digit keys.
void AppendRun(std::vector<Shortcut>& out, ShortcutId first, std::string_view title, uint32_t modifiers) {
  for (int n = 1; n <= 9; ++n) {
    // The run relies on nine consecutive enumerators: with first = kSelectTab1 (41), n = 9 gives
    // 49, which is kSelectTab9.
    auto id = static_cast<ShortcutId>(static_cast<int>(first) + n - 1);
    // One character is enough because n stops at 9. The same digit serves as the key and as the
    // end of the title.
    std::string digit(1, static_cast<char>('0' + n));
    out.push_back({id, std::string(title) + " " + digit, digit, modifiers, true, Scope::kMenu});
  }
}

// Expands to first + 0, first + 1 and so on, one element per index, so the sequence's length is
// the array's length. From kSelectWorkspace1 (18) with nine indices it gives 18 to 26. The enum
// must have no gaps in that range.
template <size_t... I>
constexpr std::array<ShortcutId, sizeof...(I)> Ids(ShortcutId first, std::index_sequence<I...>) {
  return {static_cast<ShortcutId>(static_cast<int>(first) + static_cast<int>(I))...};
}

}  // namespace

const std::array<ShortcutId, kShortcutCount>& AllIds() {
  // Covers values 0 to 63; kShortcutCount has to grow with the enum, or the last ids would be left
  // out here.
  static constexpr auto ids = Ids(ShortcutId::kSwitchWorkspace, std::make_index_sequence<kShortcutCount>());
  return ids;
}

// Indexes without a range check, so id must be a declared enumerator. The view points at a string
// literal and stays valid for the whole run.
std::string_view RawValue(ShortcutId id) { return kRawValues[static_cast<size_t>(id)]; }

// Compares with the names one by one; the position of the match is the id. Text from an unknown or
// outdated name ends in nullopt, as does empty text, since no name is empty.
std::optional<ShortcutId> IdFromRawValue(std::string_view text) {
  for (size_t i = 0; i < kRawValues.size(); ++i) {
    if (kRawValues[i] == text) return static_cast<ShortcutId>(i);
  }
  return std::nullopt;
}

// The lambda runs once, even when several threads make the first call, because it initialises a
// function-local static. The vector is never deleted, so references from here and from Get stay
// valid until the process ends, also while other statics are destroyed.
const std::vector<Shortcut>& All() {
  static const std::vector<Shortcut>* all = [] {
    auto* out = new std::vector<Shortcut>;
    out->reserve(kShortcutCount);
    // These five calls must follow the enum: 18 + 9 + 14 + 9 + 14 = 64 entries. The scope
    // assignment after them finds kConfirm by position, so a block out of place would mark another
    // entry as the sheet's.
    Append(*out, kFirst);
    AppendRun(*out, ShortcutId::kSelectWorkspace1, "Select Workspace", kCtrl);
    Append(*out, kSecond);
    AppendRun(*out, ShortcutId::kSelectTab1, "Select Tab", kCmd);
    Append(*out, kThird);
    (*out)[static_cast<size_t>(ShortcutId::kConfirm)].scope = Scope::kSheet;
    return out;
  }();
  return *all;
}

// Searches by the stored id, not by position. The id must be a declared enumerator, as there is no
// result for a miss.
const Shortcut& Get(ShortcutId id) {
  for (const Shortcut& s : All()) {
    if (s.id == id) return s;
  }
  // Every id has an entry; the table test holds it to that.
  __builtin_unreachable();
}

// Element n - 1 belongs to digit n, so the first element is kSelectWorkspace1.
const std::array<ShortcutId, 9>& WorkspaceSlots() {
  static constexpr auto ids = Ids(ShortcutId::kSelectWorkspace1, std::make_index_sequence<9>());
  return ids;
}

const std::array<ShortcutId, 9>& TabSlots() {
  static constexpr auto ids = Ids(ShortcutId::kSelectTab1, std::make_index_sequence<9>());
  return ids;
}

// Codes follow the place of a key on the keyboard, not its character: "5" is 23 and "6" is 22, so
// they can't be computed. Code 0 is a real one, the letter "a"; a missing key has to be told by
// find, not by a value of 0.
const std::map<std::string, int, std::less<>>& UsKeyCodes() {
  static const std::map<std::string, int, std::less<>> codes = {
      {"a", 0},  {"d", 2},  {"c", 8},  {"e", 14}, {"f", 3},  {"g", 5},  {"i", 34}, {"r", 15},
      {"u", 32}, {"n", 45}, {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"5", 23}, {"o", 31},
      {"t", 17}, {"p", 35}, {"6", 22}, {"7", 26}, {"8", 28}, {"9", 25}, {"0", 29}, {"=", 24},
      {"]", 30}, {"[", 33}, {"w", 13}, {",", 43},
      {std::string(kReturn), 36},    {std::string(kTab), 48},
      {std::string(kBackspace), 51}, {std::string(kLeft), 123},
      {std::string(kRight), 124},    {std::string(kDown), 125},
      {std::string(kUp), 126},
  };
  return codes;
}

const std::map<std::string, std::vector<std::string>, std::less<>>& TerminalKeyNames() {
  static const std::map<std::string, std::vector<std::string>, std::less<>>* names = [] {
    auto* out = new std::map<std::string, std::vector<std::string>, std::less<>>{
        {",", {",", "comma"}},
        {"[", {"[", "bracket_left"}},
        {"]", {"]", "bracket_right"}},
        {"=", {"=", "equal"}},
        {std::string(kReturn), {"enter"}},
        {std::string(kTab), {"tab"}},
        {std::string(kBackspace), {"backspace"}},
        {std::string(kLeft), {"arrow_left"}},
        {std::string(kRight), {"arrow_right"}},
        {std::string(kUp), {"arrow_up"}},
        {std::string(kDown), {"arrow_down"}},
    };
    // The 14 letters that the table's entries use. A letter missing here leaves its entry without
    // triggers and so out of the unbind list.
    for (char c : std::string_view("acdefginoprtuw")) {
      std::string letter(1, c);
      (*out)[letter] = {letter, "key_" + letter};
    }
    for (char c = '0'; c <= '9'; ++c) {
      std::string digit(1, c);
      (*out)[digit] = {digit, "digit_" + digit};
    }
    return out;
  }();
  return *names;
}

const std::map<std::string, std::string, std::less<>>& KeyGlyphs() {
  static const std::map<std::string, std::string, std::less<>> glyphs = {
      {std::string(kBackspace), "\u232B"}, {std::string(kReturn), "\u21A9"}, {std::string(kTab), "\u21E5"},
      {std::string(kLeft), "\u2190"},      {std::string(kRight), "\u2192"},  {std::string(kUp), "\u2191"},
      {std::string(kDown), "\u2193"},
  };
  return glyphs;
}

// Flags are tested in display order, whatever order the row names them in: kSplitUp gives option,
// shift, command, then D. The enabled flag is not looked at, so a disabled entry has a chord too.
std::string Chord(const Shortcut& s) {
  std::string out;
  if (s.modifiers & kControlFlag) out += "\u2303";
  if (s.modifiers & kOptionFlag) out += "\u2325";
  if (s.modifiers & kShiftFlag) out += "\u21E7";
  if (s.modifiers & kCommandFlag) out += "\u2318";
  if (auto glyph = KeyGlyphs().find(s.key); glyph != KeyGlyphs().end()) {
    out += glyph->second;
  } else {
    // Keys with a glyph are the only ones outside ASCII.
    for (char c : s.key) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

// The prefix order is super, ctrl, alt, shift, which differs from Chord's. For kNewAgentSession
// ("t" with command and option) the prefix is "super+alt+" and the two names of the key give
// "super+alt+t" and "super+alt+key_t".
std::vector<std::string> TerminalTriggers(const Shortcut& s) {
  if (!s.enabled) return {};
  auto names = TerminalKeyNames().find(s.key);
  if (names == TerminalKeyNames().end()) return {};
  std::string prefix;
  if (s.modifiers & kCommandFlag) prefix += "super+";
  if (s.modifiers & kControlFlag) prefix += "ctrl+";
  if (s.modifiers & kOptionFlag) prefix += "alt+";
  if (s.modifiers & kShiftFlag) prefix += "shift+";
  std::vector<std::string> out;
  for (const std::string& name : names->second) out.push_back(prefix + name);
  return out;
}

// Scope is not checked, so the sheet's kConfirm adds "super+enter". The strings can be moved
// because TerminalTriggers returns a fresh vector, which lives until the inner loop ends.
std::vector<std::string> UnbindTriggers() {
  std::vector<std::string> out;
  for (const Shortcut& s : All()) {
    for (std::string& t : TerminalTriggers(s)) out.push_back(std::move(t));
  }
  return out;
}

bool MatchesKeyCode(const Shortcut& s, int key_code, uint32_t modifier_flags) {
  auto code = UsKeyCodes().find(s.key);
  if (code == UsKeyCodes().end()) return false;
  // The mask is applied to the event alone, so an entry may carry no bits beyond the four flags.
  // The comparison is exact: 0x110000 masks to 0x100000 and matches a command-only entry, while
  // 0x120000 keeps its shift bit and does not.
  return code->second == key_code && (modifier_flags & kModifierMask) == s.modifiers;
}

}  // namespace corvane::shortcuts
