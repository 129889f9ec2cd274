// The bytes a program reads for a key. While the program has pushed kitty
// keyboard protocol flags (CSI > flags u, kept by the virtual terminal for
// the screen shown) keys follow that protocol; otherwise they take the
// legacy form that xterm gives them, with libvterm encoding the cursor,
// editing, function and keypad keys under the cursor-key (DECCKM) and
// keypad (DECKPAM) modes the program set.
//
//   std::string bytes = EncodeKey(terminal, KeyEvent{.key = Key::kUp});
//   // "\x1b[A", or "\x1bOA" after the program sent ESC[?1h
//
// Nothing is sent for a key during an input method's composition (the
// preedit shows it instead), for a release unless the protocol reports
// releases, or for a modifier alone unless it reports all keys.
#ifndef CORVANE_VITREL_CORE_KEY_ENCODER_H_
#define CORVANE_VITREL_CORE_KEY_ENCODER_H_

#include <string>

#include "app/Vitrel/Core/key_event.h"
#include "core/internal/vt/terminal.h"

namespace corvane::vitrel {

// The kitty keyboard protocol's progressive enhancement flags.
inline constexpr int kKittyDisambiguate = 1;
inline constexpr int kKittyReportEvents = 2;
inline constexpr int kKittyReportAlternates = 4;
inline constexpr int kKittyReportAllKeys = 8;
inline constexpr int kKittyReportText = 16;

// term must not be closed; deferred output is fed first, so that the
// modes are those of everything the program wrote. "" for nothing to send.
std::string EncodeKey(vt::Terminal& term, const KeyEvent& ev);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_KEY_ENCODER_H_
