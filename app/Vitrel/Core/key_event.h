// KeyEvent: one key as the view hands it to the terminal: the key, the
// physical key when known, the modifiers, the text it produced and whether
// it went down, repeated or came up. The key and its text always travel
// together, and the encoder decides what reaches the program from both.
//
//   KeyEvent ctrl_c{.key = Key::kCharacter, .mods = kModCtrl, .text = "c", .unshifted = 'c'};
//   KeyEvent enter{.key = Key::kEnter};
//   KeyEvent ime = KeyEvent::Committed("日本");
//
// Two shapes are sent. A physical-key record carries the key, its
// modifiers and the text the key produced with Control left out (so
// Ctrl+C carries "c"; KeyText applies the rule that keeps control
// characters out). A committed-text record carries only text that an input
// method committed: no key, no modifiers.
#ifndef CORVANE_VITREL_CORE_KEY_EVENT_H_
#define CORVANE_VITREL_CORE_KEY_EVENT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::vitrel {

enum class KeyAction : uint8_t { kRelease = 0, kPress = 1, kRepeat = 2 };

// Modifier bits of a key record. The right-side bits come with their
// plain bit; num lock is the one lock the keyboard protocol reports
// beside caps lock.
using Mods = uint16_t;
inline constexpr Mods kModShift = 1;
inline constexpr Mods kModCtrl = 2;
inline constexpr Mods kModAlt = 4;
inline constexpr Mods kModSuper = 8;
inline constexpr Mods kModCapsLock = 16;
inline constexpr Mods kModNumLock = 32;
inline constexpr Mods kModRightShift = 64;
inline constexpr Mods kModRightCtrl = 128;
inline constexpr Mods kModRightAlt = 256;
inline constexpr Mods kModRightSuper = 512;

// The keys that are not characters, in the order of the kitty keyboard
// protocol's functional key table. kCharacter is a key that types a
// character: KeyEvent::unshifted says which.
enum class Key : uint8_t {
  kNone,  // a committed-text record
  kCharacter,
  kEscape,
  kEnter,
  kTab,
  kBackspace,
  kInsert,
  kDelete,
  kLeft,
  kRight,
  kUp,
  kDown,
  kPageUp,
  kPageDown,
  kHome,
  kEnd,
  kCapsLock,
  kScrollLock,
  kNumLock,
  kPrintScreen,
  kPause,
  kMenu,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kF13, kF14, kF15, kF16, kF17, kF18, kF19, kF20, kF21, kF22, kF23, kF24,
  kF25, kF26, kF27, kF28, kF29, kF30, kF31, kF32, kF33, kF34, kF35,
  kKp0, kKp1, kKp2, kKp3, kKp4, kKp5, kKp6, kKp7, kKp8, kKp9,
  kKpDecimal,
  kKpDivide,
  kKpMultiply,
  kKpSubtract,
  kKpAdd,
  kKpEnter,
  kKpEqual,
  kKpSeparator,
  kKpLeft,
  kKpRight,
  kKpUp,
  kKpDown,
  kKpPageUp,
  kKpPageDown,
  kKpHome,
  kKpEnd,
  kKpInsert,
  kKpDelete,
  kKpBegin,
  kMediaPlay,
  kMediaPause,
  kMediaPlayPause,
  kMediaReverse,
  kMediaStop,
  kMediaFastForward,
  kMediaRewind,
  kMediaTrackNext,
  kMediaTrackPrevious,
  kMediaRecord,
  kLowerVolume,
  kRaiseVolume,
  kMuteVolume,
  kLeftShift,
  kLeftControl,
  kLeftAlt,
  kLeftSuper,
  kLeftHyper,
  kLeftMeta,
  kRightShift,
  kRightControl,
  kRightAlt,
  kRightSuper,
  kRightHyper,
  kRightMeta,
  kIsoLevel3Shift,
  kIsoLevel5Shift,
};

struct KeyEvent {
  KeyAction action = KeyAction::kPress;
  Key key = Key::kNone;
  // Modifiers held, and those that took part in producing text: Shift for
  // "A", Alt where it composes a character ("@" from AltGr+Q on a German
  // layout). Never Control, and not an Alt that acts as Meta: the encoder
  // sends Alt+B as ESC b only while Alt is not consumed.
  Mods mods = 0;
  Mods consumed_mods = 0;
  // The native scan code of the physical key (X11 key code), 0 when none.
  uint32_t physical = 0;
  // UTF-8 text the key produced without Control, "" for none.
  std::string text;
  // The character of a kCharacter key with no modifier applied ('a' for
  // Shift+A, '2' for Shift+2 on a US layout), 0 when unknown.
  char32_t unshifted = 0;
  // An input method's composition is in progress.
  bool composing = false;

  // A committed-text record.
  static KeyEvent Committed(std::string text, KeyAction action = KeyAction::kPress);
  // Neither a key nor modifiers: text that an input method committed.
  bool IsCommittedText() const { return key == Key::kNone && mods == 0 && physical == 0 && unshifted == 0; }
};

// The text rule of a physical-key record: the candidate when its first
// character is at least U+0020 and not U+007F, else "", so that Return,
// Tab, Escape, Delete and the like travel as bare keys.
std::string KeyText(std::string_view candidate);

// The character the physical key with this X11 key code types on a US
// PC-101 layout without modifiers, 0 for a key that types none or is not
// on it. Lets Ctrl+С on a Cyrillic layout reach the program as Ctrl+C.
char32_t UsLayoutCharacter(uint32_t x11_keycode);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_KEY_EVENT_H_
