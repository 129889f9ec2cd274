/*
 * Turns a key press or repeat into an ordered list of candidate triggers and looks them up in the
 * keymap until one is bound. TriggersFor takes the key's name, the record's characters and the
 * physical place in turn, and passes each through one filter that drops empties and repeats.
 * Nothing is kept between calls, so the order in which candidates are added is the whole
 * precedence rule.
 */
#include "app/Vitrel/Sources/key_binding.h"

#include <QChar>
#include <QList>
#include <QString>
#include <algorithm>
#include <string>

namespace corvane::vitrel {
namespace {

struct Named {
  Key key;
  const char* name;
};

constexpr Named kNamed[] = {
    {Key::kEnter, "enter"},
    {Key::kTab, "tab"},
    {Key::kEscape, "escape"},
    {Key::kBackspace, "backspace"},
    {Key::kDelete, "delete"},
    {Key::kInsert, "insert"},
    {Key::kHome, "home"},
    {Key::kEnd, "end"},
    {Key::kPageUp, "page_up"},
    {Key::kPageDown, "page_down"},
    {Key::kUp, "arrow_up"},
    {Key::kDown, "arrow_down"},
    {Key::kLeft, "arrow_left"},
    {Key::kRight, "arrow_right"},
    {Key::kCapsLock, "caps_lock"},
    {Key::kMenu, "context_menu"},
    {Key::kPrintScreen, "print_screen"},
    {Key::kScrollLock, "scroll_lock"},
    {Key::kPause, "pause"},
    {Key::kNumLock, "num_lock"},
    {Key::kKpAdd, "numpad_add"},
    {Key::kKpSubtract, "numpad_subtract"},
    {Key::kKpMultiply, "numpad_multiply"},
    {Key::kKpDivide, "numpad_divide"},
    {Key::kKpDecimal, "numpad_decimal"},
    {Key::kKpEnter, "numpad_enter"},
    {Key::kKpEqual, "numpad_equal"},
};

// The physical key names of the US layout's punctuation.
struct Place {
  char32_t character;
  const char* name;
};

constexpr Place kPlaces[] = {
    {' ', "space"},        {'-', "minus"},     {'=', "equal"},     {'[', "bracket_left"},
    {']', "bracket_right"}, {'\\', "backslash"}, {';', "semicolon"}, {'\'', "quote"},
    {'`', "backquote"},    {',', "comma"},     {'.', "period"},    {'/', "slash"},
};

// Ranges of Key are compared and subtracted as integers, so the F keys and the keypad digits must
// stay consecutive in the enum, and the modifier keys must stay together with no other key among
// them.
int Index(Key k) { return static_cast<int>(k); }

std::string KeyName(Key k) {
  for (const Named& n : kNamed) {
    if (n.key == k) return n.name;
  }
  if (Index(k) >= Index(Key::kF1) && Index(k) <= Index(Key::kF25)) {
    // kF5 lies 4 after kF1 and gives "f5"; the keypad digits below count from 0 and need no 1
    // added.
    return "f" + std::to_string(Index(k) - Index(Key::kF1) + 1);
  }
  if (Index(k) >= Index(Key::kKp0) && Index(k) <= Index(Key::kKp9)) {
    return "numpad_" + std::to_string(Index(k) - Index(Key::kKp0));
  }
  return {};
}

std::string PlaceName(uint32_t physical) {
  char32_t us = UsLayoutCharacter(physical);
  if (us >= 'a' && us <= 'z') return std::string("key_") + static_cast<char>(us);
  if (us >= '0' && us <= '9') return std::string("digit_") + static_cast<char>(us);
  for (const Place& p : kPlaces) {
    if (p.character == us) return p.name;
  }
  return {};
}

char32_t Lower(char32_t c) { return QChar::toLower(c); }

// The one character text holds, or 0.
char32_t OnlyCharacter(const std::string& text) {
  // Counted in code points, not UTF-16 units: a character outside the BMP is still one, while a
  // letter followed by a separate combining mark is two and gives 0.
  QList<uint> scalars = QString::fromStdString(text).toUcs4();
  return scalars.size() == 1 ? static_cast<char32_t>(scalars[0]) : 0;
}

bool IsModifierKey(Key k) {
  return (Index(k) >= Index(Key::kLeftShift) && Index(k) <= Index(Key::kIsoLevel5Shift));
}

}  // namespace

std::vector<Trigger> TriggersFor(const KeyEvent& ev) {
  std::vector<Trigger> out;
  if (ev.action == KeyAction::kRelease || ev.IsCommittedText() || IsModifierKey(ev.key)) return out;
  // Caps lock and the right-side bits are left out, so neither keeps a binding from matching.
  auto mods = static_cast<uint8_t>(ev.mods & (kModShift | kModCtrl | kModAlt | kModSuper));
  auto add = [&](Trigger t) {
    // A plain "a" comes both as the unshifted and as the typed character; the second is dropped
    // here.
    if ((t.character != 0 || !t.key.empty()) && std::find(out.begin(), out.end(), t) == out.end()) {
      out.push_back(std::move(t));
    }
  };
  if (std::string name = KeyName(ev.key); !name.empty()) add({mods, 0, name});
  if (ev.key == Key::kCharacter) {
    // Ctrl+Shift+C gives c with ctrl+shift here, then c with ctrl alone from the typed "C" if
    // Shift was consumed, then key_c with ctrl+shift.
    if (ev.unshifted != 0) add({mods, Lower(ev.unshifted), ""});
    if (char32_t typed = OnlyCharacter(ev.text); typed != 0) {
      uint8_t rest = (ev.consumed_mods & kModShift) ? static_cast<uint8_t>(mods & ~kShift) : mods;
      add({rest, Lower(typed), ""});
    }
  }
  if (ev.physical != 0) {
    if (std::string place = PlaceName(ev.physical); !place.empty()) add({mods, 0, place});
  }
  return out;
}

const Binding* FindBinding(const Keymap& keymap, const KeyEvent& ev) {
  for (const Trigger& t : TriggersFor(ev)) {
    if (const Binding* b = keymap.Lookup(t)) return b;
  }
  return nullptr;
}

}  // namespace corvane::vitrel
