#include "app/Vitrel/Core/key_encoder.h"

#include <fmt/format.h>
#include <vterm.h>

#include <optional>

namespace corvane::vitrel {
namespace {

constexpr Mods kLocks = kModCapsLock | kModNumLock;

bool Between(Key k, Key first, Key last) { return k >= first && k <= last; }

int Offset(Key k, Key from) { return static_cast<int>(k) - static_cast<int>(from); }

bool IsModifierKey(Key k) {
  return Between(k, Key::kLeftShift, Key::kIsoLevel5Shift) || k == Key::kCapsLock || k == Key::kNumLock;
}

// The first code point of UTF-8 text, 0 for none or a broken one.
char32_t FirstCodePoint(std::string_view text, size_t* len = nullptr) {
  if (text.empty()) return 0;
  auto b = static_cast<unsigned char>(text[0]);
  size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || n > text.size()) return 0;
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t i = 1; i < n; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3F);
  }
  if (len) *len = n;
  return cp;
}

std::string Utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

// The key produced its text itself: no Control, Alt or Super was held
// that the text leaves unexplained.
bool ProducesText(const KeyEvent& ev) {
  return !ev.text.empty() && (ev.mods & ~ev.consumed_mods & (kModCtrl | kModAlt | kModSuper)) == 0;
}

// The character a Control or Alt combination is made of: the ASCII text
// the key typed, else its unshifted character, else the one its physical
// key has on a US layout (so Ctrl+С on a Cyrillic layout is Ctrl+C).
char32_t ComboCharacter(const KeyEvent& ev) {
  size_t len = 0;
  char32_t cp = FirstCodePoint(ev.text, &len);
  if (cp != 0 && cp < 0x80 && len == ev.text.size()) return cp;
  if (ev.unshifted != 0 && ev.unshifted < 0x80) return ev.unshifted;
  if (ev.physical != 0) {
    if (char32_t us = UsLayoutCharacter(ev.physical)) return us;
  }
  return 0;
}

// Control with an ASCII character, as xterm and the protocol's legacy
// table have it: Ctrl+2 and Ctrl+Space are NUL, Ctrl+3 to Ctrl+8 the five
// controls above 0x1A and DEL; others keep their character.
char ControlByte(char32_t ch) {
  if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return static_cast<char>(ch & 0x1F);
  switch (ch) {
    case ' ': case '@': case '2': return 0;
    case '[': case '3': return 0x1B;
    case '\\': case '4': return 0x1C;
    case ']': case '5': return 0x1D;
    case '^': case '6': case '~': return 0x1E;
    case '_': case '7': case '/': return 0x1F;
    case '?': case '8': return 0x7F;
    default: return static_cast<char>(ch);
  }
}

// Legacy encoding. libvterm 0.1.4 writes CSI u sequences for Ctrl+I, Ctrl
// with digits and punctuation, and Enter, Tab, Backspace and Escape with
// modifiers, which no program reads that has not asked for the kitty
// protocol: those are ours, the keys whose bytes depend on the program's
// modes are libvterm's.
std::string Legacy(VTerm* vt, const vt::Modes& modes, const KeyEvent& ev) {
  if (ev.action == KeyAction::kRelease || ev.composing) return {};
  if (ev.IsCommittedText()) return ev.text;
  int vm = VTERM_MOD_NONE;
  if (ev.mods & kModShift) vm |= VTERM_MOD_SHIFT;
  if (ev.mods & kModAlt) vm |= VTERM_MOD_ALT;
  if (ev.mods & kModCtrl) vm |= VTERM_MOD_CTRL;
  auto mod = static_cast<VTermModifier>(vm);
  bool alt = ev.mods & kModAlt;
  std::string esc = alt ? "\x1b" : "";
  bool keypad_mode = *modes.Dec(66);
  auto vterm_key = [&](VTermKey key) {
    vterm_keyboard_key(vt, key, mod);
    return std::string();
  };

  Key key = ev.key;
  // The keypad's cursor block without num lock is the cursor block.
  if (Between(key, Key::kKpLeft, Key::kKpDelete)) {
    static constexpr Key kPlain[] = {Key::kLeft,     Key::kRight, Key::kUp,  Key::kDown,   Key::kPageUp,
                                     Key::kPageDown, Key::kHome,  Key::kEnd, Key::kInsert, Key::kDelete};
    key = kPlain[Offset(key, Key::kKpLeft)];
  }
  if (Between(key, Key::kKp0, Key::kKpSeparator) && keypad_mode) {
    static constexpr VTermKey kKeypad[] = {
        VTERM_KEY_KP_0,      VTERM_KEY_KP_1,     VTERM_KEY_KP_2,     VTERM_KEY_KP_3,    VTERM_KEY_KP_4,
        VTERM_KEY_KP_5,      VTERM_KEY_KP_6,     VTERM_KEY_KP_7,     VTERM_KEY_KP_8,    VTERM_KEY_KP_9,
        VTERM_KEY_KP_PERIOD, VTERM_KEY_KP_DIVIDE, VTERM_KEY_KP_MULT, VTERM_KEY_KP_MINUS, VTERM_KEY_KP_PLUS,
        VTERM_KEY_KP_ENTER,  VTERM_KEY_KP_EQUAL, VTERM_KEY_KP_COMMA,
    };
    return vterm_key(kKeypad[Offset(key, Key::kKp0)]);
  }
  if (Between(key, Key::kF1, Key::kF12)) return vterm_key(static_cast<VTermKey>(VTERM_KEY_FUNCTION(1 + Offset(key, Key::kF1))));

  switch (key) {
    case Key::kEnter:
    case Key::kKpEnter:
      return esc + (modes.newline ? "\r\n" : "\r");
    case Key::kTab:
      return esc + (ev.mods & kModShift ? "\x1b[Z" : "\t");
    case Key::kBackspace:
      return esc + (ev.mods & kModCtrl ? "\x08" : "\x7f");
    case Key::kEscape:
      return esc + "\x1b";
    case Key::kUp: return vterm_key(VTERM_KEY_UP);
    case Key::kDown: return vterm_key(VTERM_KEY_DOWN);
    case Key::kLeft: return vterm_key(VTERM_KEY_LEFT);
    case Key::kRight: return vterm_key(VTERM_KEY_RIGHT);
    case Key::kHome: return vterm_key(VTERM_KEY_HOME);
    case Key::kEnd: return vterm_key(VTERM_KEY_END);
    case Key::kInsert: return vterm_key(VTERM_KEY_INS);
    case Key::kDelete: return vterm_key(VTERM_KEY_DEL);
    case Key::kPageUp: return vterm_key(VTERM_KEY_PAGEUP);
    case Key::kPageDown: return vterm_key(VTERM_KEY_PAGEDOWN);
    case Key::kKpBegin:
      return vm == VTERM_MOD_NONE ? "\x1b[E" : fmt::format("\x1b[1;{}E", vm + 1);
    default:
      break;
  }
  bool character = key == Key::kCharacter || Between(key, Key::kKp0, Key::kKpSeparator);
  if (!character) return {};

  Mods free = ev.mods & ~ev.consumed_mods;
  if (free & kModCtrl) {
    if (char32_t ch = ComboCharacter(ev)) return ((free & kModAlt) ? "\x1b" : "") + std::string(1, ControlByte(ch));
  }
  std::string text = ev.text;
  if (text.empty() && ev.unshifted != 0) text = Utf8(ev.unshifted);
  if (text.empty()) return {};
  return ((free & kModAlt) ? "\x1b" : "") + text;
}

struct Functional {
  uint32_t number;
  char final;
};

// The protocol's number and final byte of a key that is not a character.
Functional KittyFunctional(Key k) {
  if (Between(k, Key::kCapsLock, Key::kMenu)) return {57358u + static_cast<uint32_t>(Offset(k, Key::kCapsLock)), 'u'};
  if (Between(k, Key::kF13, Key::kF35)) return {57376u + static_cast<uint32_t>(Offset(k, Key::kF13)), 'u'};
  if (Between(k, Key::kKp0, Key::kKpDelete)) return {57399u + static_cast<uint32_t>(Offset(k, Key::kKp0)), 'u'};
  if (Between(k, Key::kMediaPlay, Key::kIsoLevel5Shift)) {
    return {57428u + static_cast<uint32_t>(Offset(k, Key::kMediaPlay)), 'u'};
  }
  switch (k) {
    case Key::kEscape: return {27, 'u'};
    case Key::kEnter: return {13, 'u'};
    case Key::kTab: return {9, 'u'};
    case Key::kBackspace: return {127, 'u'};
    case Key::kInsert: return {2, '~'};
    case Key::kDelete: return {3, '~'};
    case Key::kLeft: return {1, 'D'};
    case Key::kRight: return {1, 'C'};
    case Key::kUp: return {1, 'A'};
    case Key::kDown: return {1, 'B'};
    case Key::kPageUp: return {5, '~'};
    case Key::kPageDown: return {6, '~'};
    case Key::kHome: return {1, 'H'};
    case Key::kEnd: return {1, 'F'};
    case Key::kF1: return {1, 'P'};
    case Key::kF2: return {1, 'Q'};
    case Key::kF3: return {13, '~'};
    case Key::kF4: return {1, 'S'};
    case Key::kF5: return {15, '~'};
    case Key::kF6: return {17, '~'};
    case Key::kF7: return {18, '~'};
    case Key::kF8: return {19, '~'};
    case Key::kF9: return {20, '~'};
    case Key::kF10: return {21, '~'};
    case Key::kF11: return {23, '~'};
    case Key::kF12: return {24, '~'};
    case Key::kKpBegin: return {1, 'E'};
    default: return {0, 0};
  }
}

uint32_t KittyMods(Mods m) {
  uint32_t k = 0;
  if (m & kModShift) k |= 1;
  if (m & kModAlt) k |= 2;
  if (m & kModCtrl) k |= 4;
  if (m & kModSuper) k |= 8;
  if (m & kModCapsLock) k |= 64;
  if (m & kModNumLock) k |= 128;
  return k;
}

// The key under the kitty keyboard protocol, or nullopt where the protocol
// keeps the legacy bytes.
std::optional<std::string> Kitty(const KeyEvent& ev, int flags) {
  bool disambiguate = flags & kKittyDisambiguate;
  bool events = flags & kKittyReportEvents;
  bool alternates = flags & kKittyReportAlternates;
  bool all = flags & kKittyReportAllKeys;
  bool release = ev.action == KeyAction::kRelease;
  if (ev.composing) return "";
  if (release && !events) return "";
  if (ev.IsCommittedText()) return release ? "" : ev.text;
  if (IsModifierKey(ev.key) && !all) return "";

  bool text_key = ProducesText(ev);
  Mods mods = ev.mods;
  // Locks stay out of text keys, so that Caps Lock leaves typing alone in
  // programs that only asked to tell keys apart.
  if (text_key && !all) mods &= static_cast<Mods>(~kLocks);
  bool legacy_key = ev.key == Key::kEnter || ev.key == Key::kTab || ev.key == Key::kBackspace;
  bool with_event = events && ev.action != KeyAction::kPress;
  if (!all) {
    if (text_key && !release) return ev.text;
    // Enter, Tab and Backspace stay as they were, so that a user can still
    // type "reset" after a program left the flags pushed.
    if (legacy_key && release) return "";
    if (legacy_key && (mods & ~kLocks) == 0) return std::nullopt;
    if (!disambiguate && !with_event) return std::nullopt;
  }

  Functional f{0, 'u'};
  if (ev.key == Key::kCharacter) {
    char32_t code = ev.unshifted;
    if (code == 0) code = FirstCodePoint(ev.text);
    if (code >= 'A' && code <= 'Z') code += 'a' - 'A';
    f.number = code;
  } else {
    f = KittyFunctional(ev.key);
  }
  if (f.number == 0) return release ? "" : ev.text;

  std::string out = "\x1b[";
  uint32_t kmods = KittyMods(mods);
  bool mods_field = kmods != 0 || with_event;
  std::string text_field;
  if ((flags & kKittyReportText) && all && text_key && !release) {
    std::string_view rest = ev.text;
    while (!rest.empty()) {
      size_t len = 0;
      char32_t cp = FirstCodePoint(rest, &len);
      if (cp == 0) break;
      if (cp >= 0x20 && cp != 0x7F) text_field += fmt::format("{}{}", text_field.empty() ? "" : ":", static_cast<uint32_t>(cp));
      rest.remove_prefix(len);
    }
  }
  std::string alternate_field;
  if (alternates && ev.key == Key::kCharacter) {
    char32_t shifted = 0;
    size_t len = 0;
    if (ev.mods & kModShift) {
      char32_t cp = FirstCodePoint(ev.text, &len);
      if (len == ev.text.size() && cp != f.number) shifted = cp;
    }
    char32_t base = ev.physical != 0 ? UsLayoutCharacter(ev.physical) : 0;
    if (base == f.number) base = 0;
    if (shifted != 0) alternate_field += fmt::format(":{}", static_cast<uint32_t>(shifted));
    if (base != 0) alternate_field += fmt::format("{}:{}", shifted != 0 ? "" : ":", static_cast<uint32_t>(base));
  }
  if (f.number != 1 || !alternate_field.empty() || mods_field || !text_field.empty()) {
    out += fmt::format("{}", f.number);
  }
  out += alternate_field;
  if (mods_field || !text_field.empty()) {
    out += ';';
    if (mods_field) out += fmt::format("{}", kmods + 1);
    if (with_event) out += fmt::format(":{}", static_cast<int>(ev.action) == 0 ? 3 : static_cast<int>(ev.action));
  }
  if (!text_field.empty()) out += ";" + text_field;
  out += f.final;
  return out;
}

}  // namespace

std::string EncodeKey(vt::Terminal& term, const KeyEvent& ev) {
  std::string mine;
  std::string by_vterm = term.EncodeInput([&](VTerm* vt) {
    int flags = term.KeyboardFlags();
    if (flags != 0) {
      if (std::optional<std::string> kitty = Kitty(ev, flags)) {
        mine = std::move(*kitty);
        return;
      }
    }
    mine = Legacy(vt, term.TrackedModes(), ev);
  });
  return by_vterm + mine;
}

}  // namespace corvane::vitrel
