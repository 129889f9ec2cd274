// The core's key record for a Qt key event: the key, the X11 key code as
// the physical key, the modifiers held and consumed, and the text the key
// produced with Control left out.
//
//   KeyEvent ev = ToKeyEvent(*qt_event, /*right_mods=*/0);
//   input.Key(ev);
//
// Qt gives Ctrl+C the text "\x03"; the record carries "c" and the encoder
// applies Control itself. Shift counts as consumed when the key typed
// text. On X11 AltGr arrives as a level of its own, without an Alt bit,
// so an Alt that Qt reports acts as Meta and is never consumed. Qt cannot
// tell left and right modifiers apart in its modifier state: the caller
// passes the right-side bits it tracks from the modifier keys themselves.
#ifndef CORVANE_VITREL_KEY_TRANSLATION_H_
#define CORVANE_VITREL_KEY_TRANSLATION_H_

#include <QKeyEvent>
#include <Qt>

#include "app/Vitrel/Core/key_event.h"

namespace corvane::vitrel {

// Shift, Control, Alt and Meta (Super on X11) as the record's bits; caps
// lock from X11's lock bit in the native modifiers.
Mods ToMods(Qt::KeyboardModifiers mods, quint32 native_modifiers = 0);

// The core's key for a Qt key code; kCharacter for a key that types a
// character, kNone for one the core has no name for. The keypad's keys
// when keypad is set, the sides of modifier keys by X11 key code.
Key ToKey(int qt_key, bool keypad, quint32 scan_code);

// A key press, repeat or release. right_mods holds the kModRight* bits of
// the right-side modifiers down.
KeyEvent ToKeyEvent(const QKeyEvent& event, Mods right_mods);

// The right-side bit a modifier key stands for, 0 for any other key.
Mods RightSideBit(int qt_key, quint32 scan_code);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_KEY_TRANSLATION_H_
