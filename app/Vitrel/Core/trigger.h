// Trigger: a key with its modifiers, as the terminal's key bindings name
// them in configuration lines ("ctrl+shift+c", "super+t", "alt+arrow_left")
// and as the widget builds them from a key event.
//
//   auto t = Trigger::Parse("ctrl+shift+key_c");   // the physical C key
//   Trigger typed{kCtrl | kShift, U'c', ""};       // the character c
//
// The key is either a character (one Unicode scalar; letters in lower case,
// as "ctrl+shift+C" means the same key as "ctrl+shift+c") or a named key:
// a physical key ("key_a".."key_z", "digit_0".."digit_9", "bracket_left",
// "equal", ...) or one without a character ("enter", "tab", "escape",
// "arrow_up", "f1", ...). A character and the physical key that types it are
// distinct triggers, so a binding may be written in either form and an
// unbind names each form it means.
#ifndef CORVANE_VITREL_CORE_TRIGGER_H_
#define CORVANE_VITREL_CORE_TRIGGER_H_

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/errs/result.h"

namespace corvane::vitrel {

// Modifier bits; the same values as the key records' modifiers.
enum Modifier : uint8_t {
  kShift = 1,
  kCtrl = 2,
  kAlt = 4,
  kSuper = 8,
};

struct Trigger {
  uint8_t mods = 0;        // Modifier bits
  char32_t character = 0;  // the key's character, or 0 for a named key
  std::string key;         // the named key, or empty for a character

  // Parses "mod+mod+key". Modifiers, in any order and any case: "shift",
  // "ctrl" or "control", "alt", "opt" or "option", "super", "cmd" or
  // "command". The key is one character ("ctrl++" binds the plus key) or a
  // name from the table of named keys, in any case. Errors: "empty trigger",
  // "unknown modifier \"x\"", "repeated modifier \"x\"", "unknown key \"x\"",
  // "no key in \"x\"".
  static errs::Result<Trigger> Parse(std::string_view text);

  // The canonical text: modifiers as "super+ctrl+alt+shift+", then the key.
  std::string ToString() const;

  auto operator<=>(const Trigger&) const = default;
  bool operator==(const Trigger&) const = default;
};

// Whether name (lower case) is one of the named keys.
bool IsNamedKey(std::string_view name);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_TRIGGER_H_
