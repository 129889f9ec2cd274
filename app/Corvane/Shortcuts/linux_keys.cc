/*
 * Holds the Linux chords in one table indexed by ShortcutId and derives the other forms from it:
 * the sequence for menus, the text for display and the trigger names for the terminal. The table
 * says only which chord an entry has; whether it is enabled comes from Get, and Binds joins the
 * two. Display goes by the chord alone, while the triggers go through Binds, so a disabled entry
 * can be shown and still take nothing from the terminal.
 */
#include "app/Corvane/Shortcuts/linux_keys.h"

#include <array>

namespace corvane::shortcuts {
namespace {

struct LinuxChord {
  ShortcutId id;
  std::string_view keys;  // Qt's portable form
};

// The entries outside the two numbered runs, which are Ctrl+n and Alt+n.
// Entries without a key are absent, and so are Split Left and Split Up.
constexpr LinuxChord kChords[] = {
    {ShortcutId::kSwitchWorkspace, "Ctrl+Shift+P"},
    {ShortcutId::kCommandPalette, "Ctrl+Alt+Shift+P"},
    {ShortcutId::kShowMainWindow, "Ctrl+Shift+0"},
    {ShortcutId::kToggleSidebar, "Ctrl+Shift+["},
    {ShortcutId::kRevealInSidebar, "Ctrl+Alt+Shift+E"},
    {ShortcutId::kExpandAll, "Ctrl+Alt+Shift+]"},
    {ShortcutId::kCollapseAll, "Ctrl+Alt+Shift+["},
    {ShortcutId::kToggleInspector, "Ctrl+Alt+Shift+I"},
    {ShortcutId::kNewWorkspace, "Ctrl+Shift+N"},
    {ShortcutId::kNewWorkspaceSheet, "Ctrl+Alt+Shift+N"},
    {ShortcutId::kArchivedWorkspaces, "Ctrl+Alt+Shift+A"},
    {ShortcutId::kConfirm, "Ctrl+Return"},
    {ShortcutId::kNextWorkspace, "Ctrl+Shift+Down"},
    {ShortcutId::kPreviousWorkspace, "Ctrl+Shift+Up"},
    {ShortcutId::kSplitRight, "Ctrl+Shift+D"},
    {ShortcutId::kSplitDown, "Ctrl+Alt+Shift+D"},
    {ShortcutId::kFocusLeft, "Alt+Left"},
    {ShortcutId::kFocusRight, "Alt+Right"},
    {ShortcutId::kFocusUp, "Alt+Up"},
    {ShortcutId::kFocusDown, "Alt+Down"},
    {ShortcutId::kToggleZoom, "Ctrl+Shift+Return"},
    {ShortcutId::kEqualize, "Ctrl+Shift+="},
    {ShortcutId::kNewShellTab, "Ctrl+Shift+T"},
    {ShortcutId::kNewAgentSession, "Ctrl+Alt+Shift+T"},
    {ShortcutId::kCloseTab, "Ctrl+Shift+W"},
    {ShortcutId::kRenameTab, "Ctrl+Shift+R"},
    {ShortcutId::kNextTab, "Ctrl+Tab"},
    {ShortcutId::kPreviousTab, "Ctrl+Shift+Tab"},
    {ShortcutId::kJumpToLatestUnread, "Ctrl+Alt+Shift+U"},
    {ShortcutId::kNextNeedingAttention, "Ctrl+Shift+J"},
    {ShortcutId::kFind, "Ctrl+Shift+F"},
    {ShortcutId::kFindNext, "Ctrl+Shift+G"},
    {ShortcutId::kFindPrevious, "Ctrl+Shift+H"},
    {ShortcutId::kUseSelectionForFind, "Ctrl+Shift+E"},
    {ShortcutId::kCopyWorkspacePath, "Ctrl+Alt+Shift+C"},
    {ShortcutId::kNavigateBack, "Ctrl+Shift+Left"},
    {ShortcutId::kNavigateForward, "Ctrl+Shift+Right"},
    {ShortcutId::kAddProject, "Ctrl+Shift+O"},
    {ShortcutId::kSettings, "Ctrl+Shift+,"},
};

// Entries that neither kChords nor the numbered runs fill keep a default QKeySequence, which is
// empty and means "no chord". The id is used as the index without a check, so its value must be
// below kShortcutCount. The array is built once and never freed, so references to it stay valid
// during shutdown.
const std::array<QKeySequence, kShortcutCount>& Sequences() {
  static const std::array<QKeySequence, kShortcutCount>* table = [] {
    auto* out = new std::array<QKeySequence, kShortcutCount>;
    for (const LinuxChord& c : kChords) {
      (*out)[static_cast<size_t>(c.id)] =
          QKeySequence::fromString(QString::fromLatin1(c.keys.data(), static_cast<qsizetype>(c.keys.size())),
                                   QKeySequence::PortableText);
    }
    // Slot 0 gets digit 1: n = 0 gives Ctrl+1 and Alt+1, n = 8 gives Ctrl+9 and Alt+9. These
    // writes come after kChords and would replace a chord listed there for the same id.
    for (size_t n = 0; n < 9; ++n) {
      auto digit = static_cast<Qt::Key>(Qt::Key_1 + static_cast<int>(n));
      (*out)[static_cast<size_t>(WorkspaceSlots()[n])] = QKeySequence(Qt::ControlModifier | digit);
      (*out)[static_cast<size_t>(TabSlots()[n])] = QKeySequence(Qt::AltModifier | digit);
    }
    return out;
  }();
  return *table;
}

// The terminal's names for a key: its character and the physical key that
// types it on a US layout, or the one name of a key without a character.
std::vector<std::string> KeyNames(Qt::Key key) {
  // Qt's key codes for letters and digits are consecutive, so the offset from the first gives the
  // character: Key_P is 15 after Key_A, which yields "p" and "key_p".
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    std::string letter(1, static_cast<char>('a' + (key - Qt::Key_A)));
    return {letter, "key_" + letter};
  }
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    std::string digit(1, static_cast<char>('0' + (key - Qt::Key_0)));
    return {digit, "digit_" + digit};
  }
  switch (key) {
    case Qt::Key_BracketLeft: return {"[", "bracket_left"};
    case Qt::Key_BracketRight: return {"]", "bracket_right"};
    case Qt::Key_Equal: return {"=", "equal"};
    case Qt::Key_Comma: return {",", "comma"};
    case Qt::Key_Return: return {"enter"};
    case Qt::Key_Tab: return {"tab"};
    case Qt::Key_Backspace: return {"backspace"};
    case Qt::Key_Left: return {"arrow_left"};
    case Qt::Key_Right: return {"arrow_right"};
    case Qt::Key_Up: return {"arrow_up"};
    case Qt::Key_Down: return {"arrow_down"};
    // A key without a case gives no names, and so no triggers, even when its entry binds. A chord
    // on a new key in kChords needs a case here too.
    default: return {};
  }
}

}  // namespace

QKeySequence KeySequence(ShortcutId id) { return Sequences()[static_cast<size_t>(id)]; }

// NativeText may be translated by Qt, so this string is for display; kChords is parsed as
// PortableText, which is not.
QString NativeChord(ShortcutId id) { return KeySequence(id).toString(QKeySequence::NativeText); }

bool Binds(ShortcutId id) { return Get(id).enabled && !KeySequence(id).isEmpty(); }

std::vector<std::string> LinuxTerminalTriggers(ShortcutId id) {
  if (!Binds(id)) return {};
  // Binds has ruled out an empty sequence, so there is a first chord. Only that one is read; a
  // sequence of several chords would lose the rest.
  QKeyCombination chord = KeySequence(id)[0];
  Qt::KeyboardModifiers mods = chord.keyboardModifiers();
  std::string prefix;
  // The modifiers are always written in this order. Ctrl+Shift+[ gives the prefix "ctrl+shift+"
  // and then, with the two names of the key, "ctrl+shift+[" and "ctrl+shift+bracket_left".
  if (mods & Qt::MetaModifier) prefix += "super+";
  if (mods & Qt::ControlModifier) prefix += "ctrl+";
  if (mods & Qt::AltModifier) prefix += "alt+";
  if (mods & Qt::ShiftModifier) prefix += "shift+";
  std::vector<std::string> out;
  for (const std::string& name : KeyNames(chord.key())) out.push_back(prefix + name);
  return out;
}

std::vector<std::string> LinuxUnbindTriggers() {
  std::vector<std::string> out;
  for (ShortcutId id : AllIds()) {
    for (std::string& t : LinuxTerminalTriggers(id)) out.push_back(std::move(t));
  }
  return out;
}

// These items have no ShortcutId, so KeySequence and LinuxUnbindTriggers do not cover them. The
// titles are views of string literals and stay valid.
const std::vector<MenuChord>& StandardMenuChords() {
  static const std::vector<MenuChord> chords = {
      {"Quit Corvane", QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Q)},
      {"Copy", QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_C)},
      {"Paste", QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_V)},
      {"Select All", QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_A)},
      {"Minimize", QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_M)},
  };
  return chords;
}

}  // namespace corvane::shortcuts
