// Keymap: the terminal's key bindings, from triggers to binding actions.
//
//   Keymap keys = Keymap::Defaults();
//   errs::Error err = keys.Apply("ctrl+shift+t=unbind");
//   if (const Binding* b = keys.Lookup(trigger)) Run(b->action);
//
// A configuration's "keybind" lines go through Apply in order, so a later
// line for a trigger replaces an earlier one. A value is one of:
//   [flags]trigger=action     binds (see binding_action.h, trigger.h)
//   trigger=unbind            removes the binding, a default one included
//   clear                     removes every binding
// Flags are prefixes, any number, in any order: "unconsumed:" (the key also
// goes to the program), "all:" (every terminal), "global:" (also when the
// application is not in front), "performable:" (consumed only when the
// action can be performed). The trigger ends at the first "=" that does not
// follow a "+" or start it, so "ctrl+==unbind" names the "=" key.
#ifndef CORVANE_VITREL_CORE_KEYMAP_H_
#define CORVANE_VITREL_CORE_KEYMAP_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/Vitrel/Core/binding_action.h"
#include "app/Vitrel/Core/trigger.h"
#include "core/internal/errs/error.h"

namespace corvane::vitrel {

// The flag bits the widget reads of a binding: a binding that is exactly
// kConsumed goes to the application's menu first.
enum BindingFlag : uint8_t {
  kConsumed = 1,
  kAll = 2,
  kGlobal = 4,
  kPerformable = 8,
};

struct Binding {
  BindingAction action;
  uint8_t flags = kConsumed;
  bool operator==(const Binding&) const = default;
};

class Keymap {
 public:
  // No bindings.
  Keymap() = default;

  // The terminal's own bindings before any configuration: copy, paste,
  // select all, the search and the tab and split actions, on the chords
  // Linux terminals use (Ctrl+Shift for the command key, Alt+digit for tab
  // numbers, Alt+arrows between splits).
  static Keymap Defaults();

  // Applies one "keybind" value. Errors: "empty binding", "no action in
  // \"x\"", "unknown flag \"x\"", "key sequences are not supported", and
  // those of Trigger::Parse and BindingAction::Parse, each leaving the
  // keymap as it was.
  errs::Error Apply(std::string_view value);

  void Bind(const Trigger& trigger, Binding binding) { bindings_[trigger] = std::move(binding); }
  void Unbind(const Trigger& trigger) { bindings_.erase(trigger); }
  void Clear() { bindings_.clear(); }

  // The binding of trigger, or null. The pointer lives until the next
  // change of the keymap.
  const Binding* Lookup(const Trigger& trigger) const;

  const std::map<Trigger, Binding>& bindings() const { return bindings_; }

  bool operator==(const Keymap&) const = default;

 private:
  std::map<Trigger, Binding> bindings_;
};

// The triggers of the default tab and split bindings, each in its
// character and its physical form: released before the user's files are
// read, so that the application's menus own those keys unless the user
// binds them again.
const std::vector<std::string>& LayoutDefaultTriggers();
// The paste key in both forms, left to the application's Paste.
const std::vector<std::string>& PasteTriggers();
// The key that closes the find panel.
const std::vector<std::string>& SearchTriggers();

// One "keybind = <trigger>=unbind" line per trigger, in order; empty for
// none.
std::string UnbindLines(const std::vector<std::string>& triggers);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_KEYMAP_H_
