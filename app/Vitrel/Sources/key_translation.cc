/*
 * Converts a Qt key event into the core's record in one pass without keeping state. ToKeyEvent
 * first settles the key through ToKey, then the modifiers, then the text, and last the unshifted
 * character and the consumed Shift, which depend on the key and text found before. Left and right
 * modifiers are told apart by X11 key code in RightSideBit, which serves both the key's name and
 * its modifier bit, so the two agree.
 */
#include "app/Vitrel/Sources/key_translation.h"

#include <QString>

namespace corvane::vitrel {
namespace {

// X11 key codes of the right-side modifiers.
constexpr quint32 kRightShiftCode = 62;
constexpr quint32 kRightControlCode = 105;
constexpr quint32 kRightAltCode = 108;
constexpr quint32 kRightSuperCode = 134;
constexpr quint32 kX11LockMask = 0x2;

struct KeyName {
  int qt;
  Key key;
};

// Qt reports Shift+Tab as a key of its own, Key_Backtab; it becomes kTab again, and the Shift bit
// in the modifiers tells the two apart.
constexpr KeyName kKeys[] = {
    {Qt::Key_Escape, Key::kEscape},
    {Qt::Key_Tab, Key::kTab},
    {Qt::Key_Backtab, Key::kTab},
    {Qt::Key_Backspace, Key::kBackspace},
    {Qt::Key_Return, Key::kEnter},
    {Qt::Key_Enter, Key::kKpEnter},
    {Qt::Key_Insert, Key::kInsert},
    {Qt::Key_Delete, Key::kDelete},
    {Qt::Key_Pause, Key::kPause},
    {Qt::Key_Print, Key::kPrintScreen},
    {Qt::Key_Home, Key::kHome},
    {Qt::Key_End, Key::kEnd},
    {Qt::Key_Left, Key::kLeft},
    {Qt::Key_Up, Key::kUp},
    {Qt::Key_Right, Key::kRight},
    {Qt::Key_Down, Key::kDown},
    {Qt::Key_PageUp, Key::kPageUp},
    {Qt::Key_PageDown, Key::kPageDown},
    {Qt::Key_CapsLock, Key::kCapsLock},
    {Qt::Key_NumLock, Key::kNumLock},
    {Qt::Key_ScrollLock, Key::kScrollLock},
    {Qt::Key_Menu, Key::kMenu},
    {Qt::Key_AltGr, Key::kIsoLevel3Shift},
    {Qt::Key_MediaPlay, Key::kMediaPlay},
    {Qt::Key_MediaPause, Key::kMediaPause},
    {Qt::Key_MediaTogglePlayPause, Key::kMediaPlayPause},
    {Qt::Key_MediaStop, Key::kMediaStop},
    {Qt::Key_MediaNext, Key::kMediaTrackNext},
    {Qt::Key_MediaPrevious, Key::kMediaTrackPrevious},
    {Qt::Key_MediaRecord, Key::kMediaRecord},
    {Qt::Key_VolumeDown, Key::kLowerVolume},
    {Qt::Key_VolumeUp, Key::kRaiseVolume},
    {Qt::Key_VolumeMute, Key::kMuteVolume},
};

// Qt gives keypad keys the same codes as their twins on the main block, so this table may be read
// only when the keypad flag is set. Key_Clear is the 5 key with Num Lock off.
constexpr KeyName kKeypadKeys[] = {
    {Qt::Key_Period, Key::kKpDecimal},
    {Qt::Key_Slash, Key::kKpDivide},
    {Qt::Key_Asterisk, Key::kKpMultiply},
    {Qt::Key_Minus, Key::kKpSubtract},
    {Qt::Key_Plus, Key::kKpAdd},
    {Qt::Key_Enter, Key::kKpEnter},
    {Qt::Key_Equal, Key::kKpEqual},
    {Qt::Key_Comma, Key::kKpSeparator},
    {Qt::Key_Left, Key::kKpLeft},
    {Qt::Key_Right, Key::kKpRight},
    {Qt::Key_Up, Key::kKpUp},
    {Qt::Key_Down, Key::kKpDown},
    {Qt::Key_PageUp, Key::kKpPageUp},
    {Qt::Key_PageDown, Key::kKpPageDown},
    {Qt::Key_Home, Key::kKpHome},
    {Qt::Key_End, Key::kKpEnd},
    {Qt::Key_Insert, Key::kKpInsert},
    {Qt::Key_Delete, Key::kKpDelete},
    {Qt::Key_Clear, Key::kKpBegin},
};

// Needs the core's keys to be consecutive from first on, in the same order as Qt's.
Key Offset(Key first, int n) { return static_cast<Key>(static_cast<int>(first) + n); }

// The character a Qt key code stands for (Qt's codes for characters are
// their Unicode values, letters in upper case), or 0.
char32_t KeyCharacter(int qt_key) {
  // Qt numbers keys without a character from 0x01000000 up, past the last code point 0x10FFFF, so
  // the upper bound alone already shuts out arrows, F keys and modifiers.
  if (qt_key <= 0 || qt_key >= 0x110000 || qt_key == Qt::Key_unknown) return 0;
  return static_cast<char32_t>(qt_key);
}

char32_t Lower(char32_t c) { return QChar::toLower(c); }

bool IsLetter(char32_t c) { return QChar::isLetter(c); }

}  // namespace

// Qt's other flags, such as the keypad one, have no bit here and drop out.
Mods ToMods(Qt::KeyboardModifiers mods, quint32 native_modifiers) {
  Mods out = 0;
  if (mods & Qt::ShiftModifier) out |= kModShift;
  if (mods & Qt::ControlModifier) out |= kModCtrl;
  if (mods & Qt::AltModifier) out |= kModAlt;
  if (mods & Qt::MetaModifier) out |= kModSuper;
  if (native_modifiers & kX11LockMask) out |= kModCapsLock;
  return out;
}

// Key_Shift with key code 62 gives kModRightShift and with any other code 0. Key_Super_R names its
// side itself, so it counts as right whatever the key code.
Mods RightSideBit(int qt_key, quint32 scan_code) {
  switch (qt_key) {
    case Qt::Key_Shift: return scan_code == kRightShiftCode ? kModRightShift : 0;
    case Qt::Key_Control: return scan_code == kRightControlCode ? kModRightCtrl : 0;
    case Qt::Key_Alt: return scan_code == kRightAltCode ? kModRightAlt : 0;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return scan_code == kRightSuperCode || qt_key == Qt::Key_Super_R ? kModRightSuper : 0;
    default: return 0;
  }
}

// The order matters: the keypad's names come first because the general table would claim the
// shared codes, and the test for a character comes last because it accepts any code point. A
// keypad key missing from its own table falls through to the general names.
Key ToKey(int qt_key, bool keypad, quint32 scan_code) {
  if (keypad) {
    // The keypad's 7 is Key_7, 7 after Key_0, and gives kKp7.
    if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return Offset(Key::kKp0, qt_key - Qt::Key_0);
    for (const KeyName& k : kKeypadKeys) {
      if (k.qt == qt_key) return k.key;
    }
  }
  for (const KeyName& k : kKeys) {
    if (k.qt == qt_key) return k.key;
  }
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F35) return Offset(Key::kF1, qt_key - Qt::Key_F1);
  bool right = RightSideBit(qt_key, scan_code) != 0;
  switch (qt_key) {
    case Qt::Key_Shift: return right ? Key::kRightShift : Key::kLeftShift;
    case Qt::Key_Control: return right ? Key::kRightControl : Key::kLeftControl;
    case Qt::Key_Alt: return right ? Key::kRightAlt : Key::kLeftAlt;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return right ? Key::kRightSuper : Key::kLeftSuper;
    case Qt::Key_Hyper_L: return Key::kLeftHyper;
    case Qt::Key_Hyper_R: return Key::kRightHyper;
    default: break;
  }
  // Dead keys end as kNone, since their Qt codes lie above the Unicode range.
  return KeyCharacter(qt_key) != 0 ? Key::kCharacter : Key::kNone;
}

KeyEvent ToKeyEvent(const QKeyEvent& event, Mods right_mods) {
  KeyEvent ev;
  if (event.type() == QEvent::KeyRelease) {
    ev.action = KeyAction::kRelease;
  } else {
    ev.action = event.isAutoRepeat() ? KeyAction::kRepeat : KeyAction::kPress;
  }
  const int qt_key = event.key();
  ev.physical = event.nativeScanCode();
  ev.key = ToKey(qt_key, event.modifiers() & Qt::KeypadModifier, ev.physical);
  ev.mods = ToMods(event.modifiers(), event.nativeModifiers()) | right_mods;
  // A right-side modifier key carries its own bit while it goes down.
  Mods own = RightSideBit(qt_key, ev.physical);
  if (ev.action == KeyAction::kRelease) {
    // right_mods may still list the key being released, so its side bit is taken out here. The
    // plain Shift, Control, Alt or Super bit stays as Qt reported it.
    ev.mods &= ~own;
  } else {
    ev.mods |= own;
  }

  QString text = event.text();
  const bool shift = event.modifiers() & Qt::ShiftModifier;
  const char32_t ch = KeyCharacter(qt_key);
  // Ctrl+C comes as 0x03 and becomes "c", or "C" with Shift held, since ch is upper case. Keys
  // with a name of their own are left out, so Enter keeps the text Qt gave it.
  if (ev.key == Key::kCharacter && (text.isEmpty() || text.at(0).unicode() < 0x20 || text.at(0).unicode() == 0x7f)) {
    // Control replaced the text, or nothing came: the key's own character.
    char32_t c = shift ? ch : Lower(ch);
    text = QString::fromUcs4(&c, 1);
  }
  ev.text = KeyText(text.toStdString());

  if (ev.key == Key::kCharacter) {
    // Qt's code for a letter is the same with and without Shift, so lowering it is enough on any
    // layout.
    if (IsLetter(ch)) {
      ev.unshifted = Lower(ch);
    } else if (!shift) {
      ev.unshifted = ch;
    } else {
      // With Shift held Qt's code is the shifted symbol, and the one beneath it is taken from the
      // US layout by key code: "+" typed on that layout's "=" key gives "=".
      ev.unshifted = UsLayoutCharacter(ev.physical);
    }
    // Tested after the text was filled in above, so Shift counts as consumed for Ctrl+Shift+C too.
    // TriggersFor relies on this bit to leave Shift out.
    if (shift && !ev.text.empty()) ev.consumed_mods |= kModShift;
  }
  return ev;
}

}  // namespace corvane::vitrel
