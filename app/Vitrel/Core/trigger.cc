/*
 * Turns the text of a key binding into modifier bits plus either a character or a named key, and
 * turns that back into text. Parse peels modifiers off the front at each plus, then looks at what
 * is left: a single rune is a character, while anything longer has to pass IsNamedKey. ToString
 * writes the modifiers in one fixed order, so texts that differ only in alias, case or modifier
 * order come out the same.
 */
#include "app/Vitrel/Core/trigger.h"

#include <unicode/uchar.h>

#include <array>
#include <optional>

#include "core/internal/errs/error.h"
#include "core/internal/strfmt/ascii.h"
#include "core/internal/strfmt/quote.h"
#include "core/internal/strfmt/utf8.h"

namespace corvane::vitrel {
namespace {

// Named keys other than the letter, digit, function and numpad digit keys,
// which IsNamedKey builds from their prefixes.
constexpr std::string_view kNamedKeys =
    "arrow_up arrow_down arrow_left arrow_right enter tab escape backspace delete insert home end page_up "
    "page_down space minus equal bracket_left bracket_right backslash semicolon quote backquote comma period "
    "slash intl_backslash caps_lock context_menu print_screen scroll_lock pause num_lock numpad_add "
    "numpad_subtract numpad_multiply numpad_divide numpad_decimal numpad_enter numpad_equal";

// Takes one or two ASCII digits without a leading zero: for the range 1 to 25, "1" and "25" pass,
// while "", "01", "26" and "100" fail.
bool DigitsInRange(std::string_view s, int lo, int hi) {
  if (s.empty() || s.size() > 2 || (s.size() == 2 && s[0] == '0')) return false;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n >= lo && n <= hi;
}

struct ModName {
  std::string_view name;
  Modifier bit;
};
// Aliases share a bit, so the repeat check in Parse refuses "ctrl+control+c" just as it does
// "ctrl+ctrl+c".
constexpr std::array<ModName, 9> kModNames = {{
    {"shift", kShift},
    {"ctrl", kCtrl},
    {"control", kCtrl},
    {"alt", kAlt},
    {"opt", kAlt},
    {"option", kAlt},
    {"super", kSuper},
    {"cmd", kSuper},
    {"command", kSuper},
}};

}  // namespace

bool IsNamedKey(std::string_view name) {
  auto rest = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    return name.substr(prefix.size());
  };
  // The key_ and digit_ families are settled here, as kNamedKeys holds no such names. A failed
  // numpad_ match has to fall through instead, because "numpad_add" and its like are in that list.
  if (auto r = rest("key_")) return r->size() == 1 && (*r)[0] >= 'a' && (*r)[0] <= 'z';
  if (auto r = rest("digit_")) return DigitsInRange(*r, 0, 9);
  if (auto r = rest("numpad_"); r && DigitsInRange(*r, 0, 9)) return true;
  if (auto r = rest("f"); r && DigitsInRange(*r, 1, 25)) return true;
  // Compares whole words between the spaces, so "page" does not match "page_up"; the last word has
  // no space after it and takes all that remains.
  for (std::string_view rest = kNamedKeys; !rest.empty();) {
    size_t space = rest.find(' ');
    if (rest.substr(0, space) == name) return true;
    rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
  }
  return false;
}

errs::Result<Trigger> Trigger::Parse(std::string_view text) {
  if (text.empty()) return errs::New("empty trigger");
  Trigger t;
  std::string_view rest = text;
  while (true) {
    size_t plus = rest.find('+');
    // A plus at the start of what is left is the key itself ("ctrl++").
    if (plus == std::string_view::npos || plus == 0) break;
    std::string mod = strfmt::Lower(rest.substr(0, plus));
    const ModName* found = nullptr;
    for (const ModName& m : kModNames) {
      if (m.name == mod) found = &m;
    }
    if (found == nullptr) return errs::Errorf("unknown modifier {}", strfmt::QuoteBounded(rest.substr(0, plus)));
    if ((t.mods & found->bit) != 0)
      return errs::Errorf("repeated modifier {}", strfmt::QuoteBounded(rest.substr(0, plus)));
    t.mods |= found->bit;
    rest.remove_prefix(plus + 1);
  }
  // Reached by "ctrl+", where removing the modifier and its plus leaves nothing.
  if (rest.empty()) return errs::Errorf("no key in {}", strfmt::QuoteBounded(text));
  strfmt::DecodedRune first = strfmt::DecodeRune(rest);
  // One rune spanning the whole rest is a character, so "c" stops here and "key_c" goes on to the
  // names. An ill-formed byte decodes to kRuneError and goes on as well, to be refused there.
  if (first.width == rest.size() && first.rune != strfmt::kRuneError) {
    if (first.rune < 0x20 || first.rune == 0x7F) return errs::Errorf("unknown key {}", strfmt::QuoteBounded(rest));
    // Folding the case adds no shift bit: "ctrl+C" gives kCtrl with the character c.
    t.character = static_cast<char32_t>(u_tolower(static_cast<UChar32>(first.rune)));
    return t;
  }
  std::string name = strfmt::Lower(rest);
  if (!IsNamedKey(name)) return errs::Errorf("unknown key {}", strfmt::QuoteBounded(rest));
  t.key = std::move(name);
  return t;
}

// An empty key is what marks a character trigger. "shift+cmd+C" parses to kShift | kSuper with c,
// and is written as "super+shift+c".
std::string Trigger::ToString() const {
  std::string out;
  if (mods & kSuper) out += "super+";
  if (mods & kCtrl) out += "ctrl+";
  if (mods & kAlt) out += "alt+";
  if (mods & kShift) out += "shift+";
  if (key.empty()) {
    strfmt::AppendRune(out, character);
  } else {
    out += key;
  }
  return out;
}

}  // namespace corvane::vitrel
