// The keymap's binding for a key record. A binding names a key by the
// character it types or by the physical key (see trigger.h); a key press
// is looked up in this order, and the first trigger bound wins:
//   1. a key without a character by its name ("enter", "arrow_left", "f5");
//   2. the key's unshifted character with all modifiers ("ctrl+shift+c"
//      for Ctrl+Shift+C, "ctrl+shift+=" for the "+" that Shift types on
//      the "=" key);
//   3. the character typed, Shift left out when it produced it ("ctrl++");
//   4. the physical key by its place on a US layout ("ctrl+key_c" also on
//      a Cyrillic layout, "ctrl+digit_1", "ctrl+bracket_left").
#ifndef CORVANE_VITREL_KEY_BINDING_H_
#define CORVANE_VITREL_KEY_BINDING_H_

#include <vector>

#include "app/Vitrel/Core/key_event.h"
#include "app/Vitrel/Core/keymap.h"
#include "app/Vitrel/Core/trigger.h"

namespace corvane::vitrel {

// The triggers of ev in lookup order, without repeats.
std::vector<Trigger> TriggersFor(const KeyEvent& ev);

// The binding of the first of TriggersFor(ev) that keymap binds, or null;
// the pointer lives until the keymap changes. Releases, committed text
// and modifier keys alone have none.
const Binding* FindBinding(const Keymap& keymap, const KeyEvent& ev);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_KEY_BINDING_H_
