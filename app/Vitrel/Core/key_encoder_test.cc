/*
 * Builds key events by hand, encodes them against a terminal that has been sent chosen mode
 * sequences, and compares the exact bytes. The tables run from the legacy form through the kitty
 * flags, one group at a time, to the flag stack of each screen. Modes reach the encoder through
 * the terminal alone: EncodeKey reads the flags there, tries the kitty form when any is set, and
 * falls back to the legacy form where the protocol keeps it.
 */
#include "app/Vitrel/Core/key_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::vitrel {
namespace {

// The callback holds the pointer, so replies has to outlive the returned terminal. The check is
// EXPECT because ASSERT cannot be used in a function that returns a value.
vt::Terminal NewTerminal(std::vector<std::string>* replies = nullptr) {
  vt::Options opts{.cols = 80, .rows = 24};
  if (replies) opts.write_pty = [replies](std::string_view r) { replies->emplace_back(r); };
  auto term = vt::Terminal::New(std::move(opts));
  EXPECT_TRUE(term.ok());
  return std::move(*term);
}

// Key records as the view builds them.
KeyEvent Char(char32_t unshifted, std::string text, Mods mods = 0, KeyAction action = KeyAction::kPress) {
  // Leaves consumed_mods at 0, so a Control, Alt or Super in mods counts as unexplained by the
  // text and makes the key a combination instead of typing.
  return KeyEvent{.action = action, .key = Key::kCharacter, .mods = mods, .text = std::move(text), .unshifted = unshifted};
}
// Carries no text and no unshifted character, so the encoder has the key code and the modifiers to
// go by. Keypad digits need their text added by the test.
KeyEvent Named(Key key, Mods mods = 0, KeyAction action = KeyAction::kPress) {
  return KeyEvent{.action = action, .key = key, .mods = mods};
}
// Marks Shift as used up in making the text. The mods argument replaces the default instead of
// adding to it, so a caller that wants Control as well passes both.
KeyEvent Shifted(char32_t unshifted, std::string text, Mods mods = kModShift) {
  KeyEvent ev = Char(unshifted, std::move(text), mods);
  ev.consumed_mods = kModShift;
  return ev;
}
// Ctrl+С on a Cyrillic layout: the physical key is C's (X11 key code 54).
KeyEvent Cyrillic(Mods mods, std::string text = "\xd1\x81") {
  // The default text is the UTF-8 of the same letter, U+0441. Neither it nor the unshifted
  // character is ASCII, which leaves the physical key as the source of a control byte.
  KeyEvent ev = Char(U'\u0441', std::move(text), mods);
  ev.physical = 54;
  if (mods & kModShift) ev.consumed_mods = kModShift;
  return ev;
}

struct Case {
  const char* name;
  std::string modes;  // what the program wrote before the key
  // Encoded after modes has been written, so it sees their final state.
  KeyEvent key;
  // A std::string and not a C string, since the bytes for Ctrl+Space are a single NUL.
  std::string want;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A terminal for each case keeps modes and pushed flags from leaking into the next one.
    vt::Terminal term = NewTerminal();
    term.Write(c.modes);
    // EXPECT lets the remaining cases run after a mismatch, and the name tells which one failed.
    EXPECT_EQ(EncodeKey(term, c.key), c.want) << c.name;
  }
}

// Cursor-key mode: unmodified cursor keys, Home and End change from ESC [ to ESC O, while those
// with modifiers keep the ESC [ form.
const std::string kAppCursor = "\x1b[?1h";
// Keypad mode, which the legacy encoder reads as DEC mode 66 before it picks a keypad key's form.
const std::string kAppKeypad = "\x1b=";

TEST(EncodeKey, Legacy) {
  // The layout used Alt to make "@". With Alt consumed it is no longer free, so no ESC goes before
  // the text; without the next line the result would be ESC and "@".
  KeyEvent altgr = Char('q', "@", kModAlt);
  altgr.consumed_mods = kModAlt;
  // Outside keypad mode the digit is sent from its text, so an event without text would give
  // nothing. In keypad mode the text is ignored and the key code decides.
  KeyEvent kp5 = Named(Key::kKp5);
  kp5.text = "5";
  // No flags are pushed here, so each key takes the legacy path. Control keeps the low five bits
  // of a letter: c is 0x63, giving 0x03. Ctrl+1 has no control byte and stays "1". In sequences
  // the modifier is 1 plus Shift 1, Alt 2 and Control 4, so Ctrl+Up has 5. Alt puts an ESC in
  // front, which is why Alt+Escape is two of them. Shift+Enter equals Enter, as the legacy form
  // has no way to tell them apart.
  Check({
      {"letter", "", Char('a', "a"), "a"},
      {"shift letter", "", Shifted('a', "A"), "A"},
      {"utf-8 text", "", Char(U'é', "é"), "é"},
      {"ctrl letter carries the letter", "", Char('c', "c", kModCtrl), "\x03"},
      {"ctrl shift letter", "", Shifted('c', "C", kModCtrl | kModShift), "\x03"},
      {"ctrl i is tab", "", Char('i', "i", kModCtrl), "\t"},
      {"ctrl [ is escape", "", Char('[', "[", kModCtrl), "\x1b"},
      {"ctrl space", "", Char(' ', " ", kModCtrl), std::string(1, '\0')},
      {"ctrl 2", "", Char('2', "2", kModCtrl), std::string(1, '\0')},
      {"ctrl 3", "", Char('3', "3", kModCtrl), "\x1b"},
      {"ctrl 6", "", Char('6', "6", kModCtrl), "\x1e"},
      {"ctrl 8", "", Char('8', "8", kModCtrl), "\x7f"},
      {"ctrl 1 has no control", "", Char('1', "1", kModCtrl), "1"},
      {"ctrl /", "", Char('/', "/", kModCtrl), "\x1f"},
      {"ctrl shift - is ctrl _", "", Shifted('-', "_", kModCtrl | kModShift), "\x1f"},
      {"ctrl on a cyrillic layout", "", Cyrillic(kModCtrl), "\x03"},
      {"alt letter", "", Char('b', "b", kModAlt), "\x1b" "b"},
      {"alt shift letter", "", Shifted('b', "B", kModAlt | kModShift), "\x1b" "B"},
      {"ctrl alt letter", "", Char('a', "a", kModCtrl | kModAlt), "\x1b\x01"},
      {"altgr makes text", "", altgr, "@"},
      {"super is left out", "", Char('a', "a", kModSuper), "a"},
      {"enter", "", Named(Key::kEnter), "\r"},
      {"shift enter", "", Named(Key::kEnter, kModShift), "\r"},
      {"ctrl enter", "", Named(Key::kEnter, kModCtrl), "\r"},
      {"alt enter", "", Named(Key::kEnter, kModAlt), "\x1b\r"},
      {"enter in newline mode", "\x1b[20h", Named(Key::kEnter), "\r\n"},
      {"tab", "", Named(Key::kTab), "\t"},
      {"ctrl tab", "", Named(Key::kTab, kModCtrl), "\t"},
      {"shift tab", "", Named(Key::kTab, kModShift), "\x1b[Z"},
      {"alt shift tab", "", Named(Key::kTab, kModShift | kModAlt), "\x1b\x1b[Z"},
      {"backspace", "", Named(Key::kBackspace), "\x7f"},
      {"ctrl backspace", "", Named(Key::kBackspace, kModCtrl), "\x08"},
      {"alt backspace", "", Named(Key::kBackspace, kModAlt), "\x1b\x7f"},
      {"escape", "", Named(Key::kEscape), "\x1b"},
      {"alt escape", "", Named(Key::kEscape, kModAlt), "\x1b\x1b"},
      {"up", "", Named(Key::kUp), "\x1b[A"},
      {"up, cursor keys mode", kAppCursor, Named(Key::kUp), "\x1bOA"},
      {"ctrl up", "", Named(Key::kUp, kModCtrl), "\x1b[1;5A"},
      {"ctrl up, cursor keys mode", kAppCursor, Named(Key::kUp, kModCtrl), "\x1b[1;5A"},
      {"cursor keys mode reset", kAppCursor + "\x1b[?1l", Named(Key::kLeft), "\x1b[D"},
      {"home, cursor keys mode", kAppCursor, Named(Key::kHome), "\x1bOH"},
      {"end", "", Named(Key::kEnd), "\x1b[F"},
      {"delete", "", Named(Key::kDelete), "\x1b[3~"},
      {"shift page up", "", Named(Key::kPageUp, kModShift), "\x1b[5;2~"},
      {"f1", "", Named(Key::kF1), "\x1bOP"},
      {"ctrl f1", "", Named(Key::kF1, kModCtrl), "\x1b[1;5P"},
      {"f5", "", Named(Key::kF5), "\x1b[15~"},
      {"f12", "", Named(Key::kF12), "\x1b[24~"},
      {"f13 has no legacy form", "", Named(Key::kF13), ""},
      {"keypad digit", "", kp5, "5"},
      {"keypad digit, keypad mode", kAppKeypad, kp5, "\x1bOu"},
      {"keypad enter", "", Named(Key::kKpEnter), "\r"},
      {"keypad enter, keypad mode", kAppKeypad, Named(Key::kKpEnter), "\x1bOM"},
      {"keypad left without num lock", kAppCursor, Named(Key::kKpLeft), "\x1bOD"},
      {"keypad begin", "", Named(Key::kKpBegin), "\x1b[E"},
      {"a modifier alone", "", Named(Key::kLeftShift, kModShift), ""},
      {"release", "", Char('a', "a", 0, KeyAction::kRelease), ""},
      {"repeat", "", Char('a', "a", 0, KeyAction::kRepeat), "a"},
      {"composing", "", [] { KeyEvent k = Char('n', "n"); k.composing = true; return k; }(), ""},
      {"committed text", "", KeyEvent::Committed("日本"), "日本"},
  });
}

// Pushes the flags as a new entry on the stack of the screen shown; flags is the sum of the bits,
// written in decimal.
std::string Push(int flags) { return "\x1b[>" + std::to_string(flags) + "u"; }

TEST(EncodeKey, KittyDisambiguate) {
  // Has text and no modifiers, so it counts as typing and stays "5" under this flag.
  KeyEvent kp5 = Named(Key::kKp5);
  kp5.text = "5";
  std::string p = Push(kKittyDisambiguate);
  // The number is the unshifted code even when the text is upper case: Ctrl+Shift+A is 97 with
  // 1+1+4 = 6. Locks count once the key is no longer plain text, so Ctrl with Caps Lock is 1+4+64
  // = 69. Keypad Enter is 57399 plus its place 15, 57414. F1 and Up have number 1, which is
  // dropped when no field follows. Enter, Tab and Backspace keep their legacy bytes until a
  // modifier is held.
  Check({
      {"letter stays text", p, Char('a', "a"), "a"},
      {"shift letter stays text", p, Shifted('a', "A"), "A"},
      {"ctrl letter", p, Char('c', "c", kModCtrl), "\x1b[99;5u"},
      {"ctrl shift letter", p, Shifted('a', "A", kModCtrl | kModShift), "\x1b[97;6u"},
      {"alt letter", p, Char('a', "a", kModAlt), "\x1b[97;3u"},
      {"ctrl alt letter", p, Char('a', "a", kModCtrl | kModAlt), "\x1b[97;7u"},
      {"ctrl i is no tab", p, Char('i', "i", kModCtrl), "\x1b[105;5u"},
      {"escape", p, Named(Key::kEscape), "\x1b[27u"},
      {"enter stays", p, Named(Key::kEnter), "\r"},
      {"tab stays", p, Named(Key::kTab), "\t"},
      {"backspace stays", p, Named(Key::kBackspace), "\x7f"},
      {"shift enter", p, Named(Key::kEnter, kModShift), "\x1b[13;2u"},
      {"ctrl backspace", p, Named(Key::kBackspace, kModCtrl), "\x1b[127;5u"},
      {"up ignores cursor keys mode", kAppCursor + p, Named(Key::kUp), "\x1b[A"},
      {"ctrl up", p, Named(Key::kUp, kModCtrl), "\x1b[1;5A"},
      {"f1", p, Named(Key::kF1), "\x1b[P"},
      {"f3", p, Named(Key::kF3), "\x1b[13~"},
      {"shift f5", p, Named(Key::kF5, kModShift), "\x1b[15;2~"},
      {"f13", p, Named(Key::kF13), "\x1b[57376u"},
      {"keypad digit stays text", p, kp5, "5"},
      {"keypad enter", p, Named(Key::kKpEnter), "\x1b[57414u"},
      {"caps lock left out of text", p, Char('a', "a", kModCapsLock), "a"},
      {"caps lock with ctrl", p, Char('a', "a", kModCtrl | kModCapsLock), "\x1b[97;69u"},
      {"super letter", p, Char('a', "a", kModSuper), "\x1b[97;9u"},
      {"release not reported", p, Char('a', "a", 0, KeyAction::kRelease), ""},
      {"modifier alone not reported", p, Named(Key::kLeftControl, kModCtrl), ""},
      {"committed text", p, KeyEvent::Committed("日本"), "日本"},
  });
}

TEST(EncodeKey, KittyEventTypes) {
  // Both flags are needed for the first cases; the ones named "events alone" push the second by
  // itself.
  std::string p = Push(kKittyDisambiguate | kKittyReportEvents);
  // The event type follows the modifiers after a colon, 2 for repeat and 3 for release, so a
  // modifier field of 1 is written even when none is held. A press has no type, and a repeat of
  // text is sent as the text again. With events alone, a press falls back to the legacy bytes,
  // cursor-key mode included, but a release has no legacy form and uses the protocol's.
  Check({
      {"press of text", p, Char('a', "a"), "a"},
      {"repeat of text", p, Char('a', "a", 0, KeyAction::kRepeat), "a"},
      {"release of text", p, Char('a', "a", 0, KeyAction::kRelease), "\x1b[97;1:3u"},
      {"release of ctrl letter", p, Char('a', "a", kModCtrl, KeyAction::kRelease), "\x1b[97;5:3u"},
      {"repeat of up", p, Named(Key::kUp, 0, KeyAction::kRepeat), "\x1b[1;1:2A"},
      {"release of shift up", p, Named(Key::kUp, kModShift, KeyAction::kRelease), "\x1b[1;2:3A"},
      {"release of escape", p, Named(Key::kEscape, 0, KeyAction::kRelease), "\x1b[27;1:3u"},
      {"no release of enter", p, Named(Key::kEnter, 0, KeyAction::kRelease), ""},
      {"no release of backspace", p, Named(Key::kBackspace, 0, KeyAction::kRelease), ""},
      {"events alone: release", Push(kKittyReportEvents), Named(Key::kDelete, 0, KeyAction::kRelease), "\x1b[3;1:3~"},
      {"events alone: press stays legacy", kAppCursor + Push(kKittyReportEvents), Named(Key::kUp), "\x1bOA"},
      {"events alone: ctrl letter stays legacy", Push(kKittyReportEvents), Char('c', "c", kModCtrl), "\x03"},
  });
}

TEST(EncodeKey, KittyAlternateKeys) {
  std::string p = Push(kKittyDisambiguate | kKittyReportAlternates);
  KeyEvent us_c = Char('c', "c", kModCtrl);
  // Gives the key the same physical position as the Cyrillic one. Its US character then equals the
  // key itself, so no base layout field is written.
  us_c.physical = 54;
  // The fields are key:shifted:base. Without Shift the middle one stays empty but its colon
  // remains, as in 1089::99, so that 99 is not read as the shifted key. The shifted Cyrillic text
  // is U+0421, 1057. This flag adds detail to sequences that are sent anyway; alone it does not
  // turn legacy bytes into one.
  Check({
      {"shifted key", p, Shifted('a', "A", kModCtrl | kModShift), "\x1b[97:65;6u"},
      {"no shifted key without shift", p, Char('a', "a", kModCtrl), "\x1b[97;5u"},
      {"base layout key", p, Cyrillic(kModCtrl), "\x1b[1089::99;5u"},
      {"shifted and base layout key", p, Cyrillic(kModCtrl | kModShift, "\xd0\xa1"), "\x1b[1089:1057:99;6u"},
      {"base layout key equal to the key", p, us_c, "\x1b[99;5u"},
      {"text stays text", p, Shifted('a', "A"), "A"},
      {"alternates alone change nothing", Push(kKittyReportAlternates), Char('c', "c", kModCtrl), "\x03"},
  });
}

TEST(EncodeKey, KittyAllKeysAndText) {
  std::string all = Push(kKittyReportAllKeys);
  std::string text = Push(kKittyReportAllKeys | kKittyReportText);
  // 31 is the sum of the five flags, 1+2+4+8+16.
  std::string every = Push(31);
  KeyEvent kp5 = Named(Key::kKp5);
  kp5.text = "5";
  // Typing becomes sequences too, and with it locks are reported: Caps Lock gives 1+64 = 65. Text
  // comes third, so a letter without modifiers leaves the second field empty, as in 97;;97.
  // Several code points are joined by colons, here e and U+0301 as 101:769. Right Alt reports the
  // plain Alt bit, 1+2 = 3. Committed text has no key to report and passes through unchanged.
  Check({
      {"letter", all, Char('a', "a"), "\x1b[97u"},
      {"shift letter", all, Shifted('a', "A"), "\x1b[97;2u"},
      {"enter", all, Named(Key::kEnter), "\x1b[13u"},
      {"tab", all, Named(Key::kTab), "\x1b[9u"},
      {"backspace", all, Named(Key::kBackspace), "\x1b[127u"},
      {"caps lock reported", all, Char('a', "A", kModCapsLock), "\x1b[97;65u"},
      {"shift alone", all, Named(Key::kLeftShift, kModShift), "\x1b[57441;2u"},
      {"right alt alone", all, Named(Key::kRightAlt, kModAlt | kModRightAlt), "\x1b[57449;3u"},
      {"keypad digit", all, kp5, "\x1b[57404u"},
      {"release without event types", all, Char('a', "a", 0, KeyAction::kRelease), ""},
      {"text of a letter", text, Char('a', "a"), "\x1b[97;;97u"},
      {"text of shift letter", text, Shifted('a', "A"), "\x1b[97;2;65u"},
      {"text of several code points", text, Char('e', "e\xcc\x81"), "\x1b[101;;101:769u"},
      {"no text for ctrl letter", text, Char('a', "a", kModCtrl), "\x1b[97;5u"},
      {"no text on release", Push(kKittyReportAllKeys | kKittyReportEvents | kKittyReportText),
       Char('a', "a", 0, KeyAction::kRelease), "\x1b[97;1:3u"},
      {"every flag", every, Shifted('a', "A"), "\x1b[97:65;2;65u"},
      {"every flag, repeat", every, [] { KeyEvent k = Shifted('a', "A"); k.action = KeyAction::kRepeat; return k; }(),
       "\x1b[97:65;2:2;65u"},
      {"committed text stays text", all, KeyEvent::Committed("日本"), "日本"},
  });
}

TEST(EncodeKey, FlagsFollowTheStackOfTheScreenShown) {
  // Shows whether the first flag is in force: the sequence when it is, the byte 0x01 when not.
  KeyEvent ctrl_a = Char('a', "a", kModCtrl);
  // The two set cases use a plain letter, because flag 8 is what changes it: adding 8 to 1 gives 9
  // and a sequence, and taking 8 from 9 leaves 1 and text. In the last case the pop happens on the
  // alternate screen, so the primary screen's entry is still there on return.
  Check({
      {"pushed", Push(1), ctrl_a, "\x1b[97;5u"},
      {"popped", Push(1) + "\x1b[<u", ctrl_a, "\x01"},
      {"pushed twice, popped once", Push(1) + Push(8) + "\x1b[<u", ctrl_a, "\x1b[97;5u"},
      {"set adds flags", Push(1) + "\x1b[=8;2u", Char('a', "a"), "\x1b[97u"},
      {"set removes flags", Push(9) + "\x1b[=8;3u", Char('a', "a"), "a"},
      {"alternate screen has its own stack", Push(1) + "\x1b[?1049h", ctrl_a, "\x01"},
      {"pushed on the alternate screen", "\x1b[?1049h" + Push(1), ctrl_a, "\x1b[97;5u"},
      {"back on the primary screen", Push(1) + "\x1b[?1049h\x1b[<u\x1b[?1049l", ctrl_a, "\x1b[97;5u"},
  });
}

TEST(EncodeKey, ReadsDeferredOutputAndKeepsRepliesApart) {
  // Declared before the terminal so that it is destroyed after it, as the terminal's callback
  // writes here.
  std::vector<std::string> replies;
  vt::Terminal term = NewTerminal(&replies);
  // The program's mode change and a query, still unparsed.
  term.Defer("\x1b[?1h\x1b[5n");
  // The ESC O form shows that the deferred mode change was parsed before the key was encoded;
  // otherwise this would be ESC [ A.
  EXPECT_EQ(EncodeKey(term, Named(Key::kUp)), "\x1bOA");
  // The answer to the status query goes to the write callback and not into the bytes returned for
  // the key, although both arise in the same call.
  EXPECT_EQ(replies, std::vector<std::string>{"\x1b[0n"});
}

}  // namespace
}  // namespace corvane::vitrel
