/*
 * Turns "keybind" text into a map from trigger to action and flags, and supplies the built-in
 * bindings. Both routes end in Bind: Defaults parses a fixed table once and hands out copies,
 * while Apply parses one configuration value and changes the map only after all of it has been
 * accepted. The layout trigger list is derived from the same table, so a tab or split default
 * added there is released too, and UnbindLines writes such lists in the syntax Apply reads.
 */
#include "app/Vitrel/Core/keymap.h"

#include <optional>

#include "core/internal/strfmt/quote.h"

namespace corvane::vitrel {
namespace {

struct Default {
  const char* trigger;
  const char* action;
};

// Each string must be one that Trigger::Parse or BindingAction::Parse accepts, since the results
// are dereferenced unchecked. Should a trigger appear twice, the later row wins.
constexpr Default kDefaults[] = {
    {"ctrl+shift+c", "copy_to_clipboard"},
    {"ctrl+shift+v", "paste_from_clipboard"},
    {"ctrl+shift+a", "select_all"},
    {"ctrl+shift+f", "start_search"},
    {"ctrl+shift+g", "navigate_search:next"},
    {"ctrl+shift+h", "navigate_search:previous"},
    {"ctrl+shift+e", "search_selection"},
    {"ctrl+shift+t", "new_tab"},
    {"ctrl+shift+w", "close_tab"},
    {"ctrl+shift+d", "new_split:right"},
    {"ctrl+alt+shift+d", "new_split:down"},
    {"alt+arrow_left", "goto_split:left"},
    {"alt+arrow_right", "goto_split:right"},
    {"alt+arrow_up", "goto_split:up"},
    {"alt+arrow_down", "goto_split:down"},
    {"ctrl+shift+enter", "toggle_split_zoom"},
    {"ctrl+shift+=", "equalize_splits"},
    {"ctrl+tab", "next_tab"},
    {"ctrl+shift+tab", "previous_tab"},
    {"alt+1", "goto_tab:1"},
    {"alt+2", "goto_tab:2"},
    {"alt+3", "goto_tab:3"},
    {"alt+4", "goto_tab:4"},
    {"alt+5", "goto_tab:5"},
    {"alt+6", "goto_tab:6"},
    {"alt+7", "goto_tab:7"},
    {"alt+8", "goto_tab:8"},
    {"alt+9", "last_tab"},
    // History, as in Linux terminals.
    {"shift+page_up", "scroll_page_up"},
    {"shift+page_down", "scroll_page_down"},
    {"shift+home", "scroll_to_top"},
    {"shift+end", "scroll_to_bottom"},
};

// The physical key that types c on a US layout, for the keys a default
// binding uses.
std::optional<std::string> PhysicalKey(char32_t c) {
  if (c >= 'a' && c <= 'z') return "key_" + std::string(1, static_cast<char>(c));
  if (c >= '0' && c <= '9') return "digit_" + std::string(1, static_cast<char>(c));
  switch (c) {
    case '=': return "equal";
    case '[': return "bracket_left";
    case ']': return "bracket_right";
    case ',': return "comma";
    // A layout default on a key without a case here is listed by LayoutDefaultTriggers in its
    // character form only.
    default: return std::nullopt;
  }
}

struct Flag {
  std::string_view prefix;
  uint8_t set, clear;
};
constexpr Flag kFlags[] = {
    {"unconsumed:", 0, kConsumed},
    {"all:", kAll, 0},
    {"global:", kGlobal, 0},
    {"performable:", kPerformable, 0},
};

}  // namespace

Keymap Keymap::Defaults() {
  // Built on the first call and never deleted, so it stays valid during program exit. Callers get
  // a copy they can change freely.
  static const Keymap* defaults = [] {
    auto* keys = new Keymap;
    for (const Default& d : kDefaults) keys->Bind(*Trigger::Parse(d.trigger), Binding{*BindingAction::Parse(d.action)});
    return keys;
  }();
  return *defaults;
}

errs::Error Keymap::Apply(std::string_view value) {
  if (value.empty()) return errs::New("empty binding");
  if (value == "clear") {
    Clear();
    return {};
  }
  uint8_t flags = kConsumed;
  // Passes over the table repeat until one strips nothing, which is what allows flags in any
  // order. "global:all:unconsumed:" goes from 1 to 5, then 7, then 6, that is kAll and kGlobal
  // without kConsumed.
  for (bool more = true; more;) {
    more = false;
    for (const Flag& f : kFlags) {
      if (value.substr(0, f.prefix.size()) == f.prefix) {
        flags = static_cast<uint8_t>((flags | f.set) & ~f.clear);
        value.remove_prefix(f.prefix.size());
        more = true;
      }
    }
  }
  size_t eq = 0;
  while (true) {
    eq = value.find('=', eq);
    if (eq == std::string_view::npos) return errs::Errorf("no action in {}", strfmt::QuoteBounded(value));
    // An "=" at the start or after "+" is the key itself. In "ctrl+==equalize_splits" the one at
    // index 5 is skipped and the one at index 6 splits the value, leaving the trigger "ctrl+=".
    if (eq > 0 && value[eq - 1] != '+') break;
    ++eq;
  }
  std::string_view trigger_text = value.substr(0, eq);
  std::string_view action_text = value.substr(eq + 1);
  // A flag that is not one of ours reads as a modifier-less trigger with a
  // colon in it; say what it is.
  if (size_t colon = trigger_text.find(':'); colon != std::string_view::npos && colon + 1 < trigger_text.size()) {
    return errs::Errorf("unknown flag {}", strfmt::QuoteBounded(trigger_text.substr(0, colon + 1)));
  }
  // A ">" that ends the trigger is the key itself, so "ctrl+>" goes on to Trigger::Parse, while
  // "ctrl+a>n" is refused here.
  if (trigger_text.find('>') != std::string_view::npos && trigger_text.size() > 1 && trigger_text.back() != '>') {
    return errs::New("key sequences are not supported");
  }
  auto trigger = Trigger::Parse(trigger_text);
  if (!trigger.ok()) return trigger.error();
  // Tested before BindingAction::Parse because "unbind" acts on the map and is not stored as a
  // binding. Flags have no effect here, and a trigger that has no binding is accepted as well.
  if (action_text == "unbind") {
    Unbind(*trigger);
    return {};
  }
  auto action = BindingAction::Parse(action_text);
  if (!action.ok()) return action.error();
  // The only insertion, reached once both halves have parsed, so a refused line leaves an earlier
  // binding of the trigger in place.
  Bind(*trigger, Binding{std::move(*action), flags});
  return {};
}

const Binding* Keymap::Lookup(const Trigger& trigger) const {
  auto it = bindings_.find(trigger);
  return it == bindings_.end() ? nullptr : &it->second;
}

const std::vector<std::string>& LayoutDefaultTriggers() {
  static const std::vector<std::string>* triggers = [] {
    auto* out = new std::vector<std::string>;
    for (const Default& d : kDefaults) {
      if (!ToLayoutAction(*BindingAction::Parse(d.action))) continue;
      Trigger t = *Trigger::Parse(d.trigger);
      out->push_back(t.ToString());
      // "ctrl+shift+t" also yields "ctrl+shift+key_t", since the two forms are different map keys
      // and unbinding one leaves the other. A trigger that already names a key, like
      // "alt+arrow_left", is listed once.
      if (auto physical = PhysicalKey(t.character); physical && t.key.empty()) {
        out->push_back(Trigger{t.mods, 0, *physical}.ToString());
      }
    }
    return out;
  }();
  return *triggers;
}

const std::vector<std::string>& PasteTriggers() {
  static const std::vector<std::string> triggers = {"ctrl+shift+v", "ctrl+shift+key_v"};
  return triggers;
}

const std::vector<std::string>& SearchTriggers() {
  static const std::vector<std::string> triggers = {"escape"};
  return triggers;
}

std::string UnbindLines(const std::vector<std::string>& triggers) {
  std::string out;
  // A trigger ending in "=" survives the trip: "ctrl+shift+=" gives "ctrl+shift+==unbind", which
  // Apply splits at the second "=".
  for (const std::string& t : triggers) out += "keybind = " + t + "=unbind\n";
  return out;
}

}  // namespace corvane::vitrel
