// Qt events, built as the platform delivers them, through ViewInput into
// the core's TerminalInput on a real virtual terminal: the bytes the
// program would read, and the user input marks, as tables.
#include "app/Vitrel/Sources/view_input.h"

#include <QTest>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/Vitrel/Sources/key_translation.h"

using corvane::vitrel::BindingAction;
using corvane::vitrel::KeyEvent;
using corvane::vitrel::Keymap;
using corvane::vitrel::MousePosition;
using corvane::vitrel::TerminalInput;
using corvane::vitrel::ViewInput;
namespace vt = corvane::vt;

namespace {

// X11 key codes of a US PC keyboard.
constexpr quint32 kCodeA = 38;
constexpr quint32 kCodeB = 56;
constexpr quint32 kCodeC = 54;
constexpr quint32 kCode2 = 11;
constexpr quint32 kCodeSlash = 61;
constexpr quint32 kCodeSpace = 65;
constexpr quint32 kCodeReturn = 36;
constexpr quint32 kCodeTab = 23;
constexpr quint32 kCodeBackspace = 22;
constexpr quint32 kCodeEscape = 9;
constexpr quint32 kCodeLeft = 113;
constexpr quint32 kCodeRight = 114;
constexpr quint32 kCodeUp = 111;
constexpr quint32 kCodeF1 = 67;
// Both Shift keys arrive as Qt::Key_Shift; only the key code tells the right one from the left.
constexpr quint32 kCodeLeftShift = 50;
constexpr quint32 kCodeRightShift = 62;

// One key event. The text is what Qt would hand over with it, which for Ctrl chords may be a
// control character; code goes in as the native scan code, the value bound keys are remembered by.
struct Press {
  int key;
  Qt::KeyboardModifiers mods;
  QString text;
  quint32 code;
  bool release = false;
  bool repeat = false;
};
struct Compose {
  QString text;
};
// Committed text and the new preedit travel in one event, and ViewInput::InputMethod handles them
// in that order: commit first, then preedit.
struct Commit {
  QString text;
  QString preedit;  // what stays composing after it
};
using Step = std::variant<Press, Compose, Commit>;

// The native virtual key and native modifiers are zero, so the translation has to manage with the
// key, modifiers, text and scan code alone.
QKeyEvent KeyOf(const Press& p) {
  return QKeyEvent(p.release ? QEvent::KeyRelease : QEvent::KeyPress, p.key, p.mods, p.code, 0, 0, p.text, p.repeat);
}

// Makes control bytes readable in a failure message: an ESC byte prints as the four characters
// \x1b. Bytes from 0x80 up pass unchanged, so UTF-8 text stays legible.
std::string Escaped(const std::string& s) {
  std::string out;
  // Unsigned, since with a signed char the bytes of non-ASCII text would be negative and fall
  // below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0')).toStdString();
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A terminal in the modes given, and what reached its program.
struct Rig {
  // The modes are written to the terminal as program output before the input objects exist, so the
  // first event already meets them.
  explicit Rig(std::string_view modes) : term(std::move(*vt::Terminal::New({.cols = 80, .rows = 24}))) {
    term.Write(modes);
    // The callbacks read the input pointer when they run, not when they are made, so nothing may
    // be written until it has been assigned.
    input = std::make_unique<TerminalInput>(
        term,
        [this](std::string_view b) {
          bytes.append(b);
          // Sampled during the write, because the user action mark may be gone once the event call
          // returns.
          marks.push_back(input->UserAction());
        },
        [this] { ++presses; });
    view = std::make_unique<ViewInput>(*input, [this](const BindingAction& a) {
      // Recorded before the answer, so an action that could not be done still shows up in
      // performed.
      performed.push_back(a.ToString());
      perform_marks.push_back(input->UserAction());
      return can_perform;
    });
  }

  // Feeds one step through the same ViewInput functions a view would call. It never calls
  // ForgetCommit, so steps in a row count as one turn of the event loop.
  void Run(const Step& step) {
    if (const auto* p = std::get_if<Press>(&step)) {
      QKeyEvent e = KeyOf(*p);
      if (p->release) {
        view->KeyRelease(e);
      } else {
        view->KeyPress(e, &keymap);
      }
    } else if (const auto* pre = std::get_if<Compose>(&step)) {
      QInputMethodEvent e(pre->text, {});
      view->InputMethod(e);
    } else {
      // The last alternative is taken without a test: a further kind of Step needs its own branch
      // above, or std::get throws here.
      const auto& c = std::get<Commit>(step);
      QInputMethodEvent e(c.preedit, {});
      e.setCommitString(c.text);
      view->InputMethod(e);
    }
  }

  vt::Terminal term;
  std::string bytes;
  // One entry for each write, not each byte.
  std::vector<bool> marks;
  int presses = 0;
  Keymap keymap = Keymap::Defaults();
  std::vector<std::string> performed;
  std::vector<bool> perform_marks;
  bool can_perform = true;
  // Members are destroyed in reverse order: view refers to *input, and the callbacks use the
  // members above, so these two pointers stay last.
  std::unique_ptr<TerminalInput> input;
  std::unique_ptr<ViewInput> view;
};

// A macro and not a function, because QVERIFY2 returns from the function it stands in; a helper
// would let the test slot run on after a failure. Arguments are evaluated more than once, so pass
// plain values.
#define EXPECT_BYTES(name, got, want)                                                                     \
  QVERIFY2((got) == (want), qPrintable(QStringLiteral("%1: got \"%2\", want \"%3\"")                     \
                                           .arg(QString::fromUtf8(name), QString::fromStdString(Escaped(got)), \
                                                QString::fromStdString(Escaped(want)))))

const Qt::KeyboardModifiers kNone = Qt::NoModifier;

}  // namespace

// QTest runs the private slots as separate tests. Tables that need a terminal build a new Rig per
// row, so no mode, composition or remembered key passes from one row to the next.
class ViewInputTest : public QObject {
  Q_OBJECT

 private slots:
  // One key each, as xcb delivers it (Qt's key code, its text, the X11
  // key code), in the modes a program set.
  void keys() {
    // In the kitty rows the number before the semicolon names the key, and the one after it is one
    // plus the modifier bits: Shift (1) gives 2, Ctrl (4) gives 5. A :3 after that marks a
    // release, which the program asked for with the 2 in 10 = 8 + 2.
    struct Case {
      const char* name;
      std::string modes;
      Press key;
      // A std::string rather than a C string, since Ctrl+Space sends a NUL byte that would end
      // one.
      std::string want;
    } cases[] = {
        {"letter", "", {Qt::Key_A, kNone, "a", kCodeA}, "a"},
        {"shifted letter", "", {Qt::Key_A, Qt::ShiftModifier, "A", kCodeA}, "A"},
        {"repeat", "", {Qt::Key_A, kNone, "a", kCodeA, false, true}, "a"},
        {"ctrl+c: Qt's control text is left out", "", {Qt::Key_C, Qt::ControlModifier, "\x03", kCodeC}, "\x03"},
        {"ctrl+space", "", {Qt::Key_Space, Qt::ControlModifier, QString(QChar(0)), kCodeSpace}, std::string(1, '\0')},
        {"ctrl+/", "", {Qt::Key_Slash, Qt::ControlModifier, "\x1f", kCodeSlash}, "\x1f"},
        {"ctrl+С on a Cyrillic layout is ctrl+c", "", {0x421, Qt::ControlModifier, "с", kCodeC}, "\x03"},
        {"alt+b as meta", "", {Qt::Key_B, Qt::AltModifier, "b", kCodeB}, "\x1b" "b"},
        {"non-ASCII text", "", {0xe9, kNone, "é", 26}, "é"},
        {"return", "", {Qt::Key_Return, kNone, "\r", kCodeReturn}, "\r"},
        {"ctrl+return", "", {Qt::Key_Return, Qt::ControlModifier, "\r", kCodeReturn}, "\r"},
        {"tab", "", {Qt::Key_Tab, kNone, "\t", kCodeTab}, "\t"},
        {"shift+tab comes as backtab", "", {Qt::Key_Backtab, Qt::ShiftModifier, "", kCodeTab}, "\x1b[Z"},
        {"backspace", "", {Qt::Key_Backspace, kNone, "\b", kCodeBackspace}, "\x7f"},
        {"escape", "", {Qt::Key_Escape, kNone, "\x1b", kCodeEscape}, "\x1b"},
        {"up", "", {Qt::Key_Up, kNone, "", kCodeUp}, "\x1b[A"},
        {"up in application cursor mode", "\x1b[?1h", {Qt::Key_Up, kNone, "", kCodeUp}, "\x1bOA"},
        {"shift+left", "", {Qt::Key_Left, Qt::ShiftModifier, "", kCodeLeft}, "\x1b[1;2D"},
        {"f1", "", {Qt::Key_F1, kNone, "", kCodeF1}, "\x1bOP"},
        {"keypad 5", "", {Qt::Key_5, Qt::KeypadModifier, "5", 84}, "5"},
        {"keypad 5 in keypad mode", "\x1b=", {Qt::Key_5, Qt::KeypadModifier, "5", 84}, "\x1bOu"},
        {"release: nothing in legacy mode", "", {Qt::Key_A, kNone, "a", kCodeA, true}, ""},
        // The keyboard protocol reads the unshifted key and the physical one.
        {"kitty: shift+2 is the 2 key", "\x1b[>8u", {Qt::Key_At, Qt::ShiftModifier, "@", kCode2}, "\x1b[50;2u"},
        {"kitty: ctrl+c", "\x1b[>1u", {Qt::Key_C, Qt::ControlModifier, "\x03", kCodeC}, "\x1b[99;5u"},
        {"kitty: release", "\x1b[>10u", {Qt::Key_A, kNone, "a", kCodeA, true}, "\x1b[97;1:3u"},
        // X11 gives a modifier key the state before it; Qt turns that into
        // the state after.
        {"kitty: left shift", "\x1b[>8u", {Qt::Key_Shift, kNone, "", kCodeLeftShift}, "\x1b[57441;2u"},
        {"kitty: right shift", "\x1b[>8u", {Qt::Key_Shift, kNone, "", kCodeRightShift}, "\x1b[57447;2u"},
        {"kitty: left shift released", "\x1b[>10u", {Qt::Key_Shift, Qt::ShiftModifier, "", kCodeLeftShift, true},
         "\x1b[57441;1:3u"},
    };
    for (const Case& c : cases) {
      Rig rig(c.modes);
      rig.Run(c.key);
      EXPECT_BYTES(c.name, rig.bytes, c.want);
      // Presses are the user's; every write a key makes is a user action.
      QVERIFY2(rig.presses == (c.key.release ? 0 : 1), c.name);
      for (bool mark : rig.marks) QVERIFY2(mark, c.name);
    }
  }

  // Key bindings, by each form a trigger may take, and what reaches the
  // program beside them.
  void bindings() {
    struct Case {
      const char* name;
      std::vector<std::string> keybinds;  // over the defaults
      // What the perform callback answers. False matters for performable bindings, whose key then
      // goes to the program.
      bool can_perform;
      std::vector<Press> keys;
      std::string want_action;  // "" for none
      std::string want;
    } cases[] = {
        {"ctrl+shift+c copies",
         {},
         true,
         {{Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "\x03", kCodeC}},
         "copy_to_clipboard",
         ""},
        {"ctrl+c is the program's", {}, true, {{Qt::Key_C, Qt::ControlModifier, "\x03", kCodeC}}, "", "\x03"},
        {"an unbound default goes to the program",
         {"ctrl+shift+c=unbind"},
         true,
         {{Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "\x03", kCodeC}},
         "",
         "\x03"},
        {"the unshifted character: ctrl+shift+= from the + it types",
         {},
         true,
         {{Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, "+", 21}},
         "equalize_splits",
         ""},
        {"the typed character without its shift: ctrl+@",
         {"ctrl+@=toggle_split_zoom"},
         true,
         {{Qt::Key_At, Qt::ControlModifier | Qt::ShiftModifier, "@", kCode2}},
         "toggle_split_zoom",
         ""},
        {"the unshifted form comes first",
         {"ctrl+shift+2=equalize_splits", "ctrl+@=toggle_split_zoom"},
         true,
         {{Qt::Key_At, Qt::ControlModifier | Qt::ShiftModifier, "@", kCode2}},
         "equalize_splits",
         ""},
        {"the physical key on a Cyrillic layout",
         {"ctrl+key_c=select_all"},
         true,
         {{0x421, Qt::ControlModifier, "с", kCodeC}},
         "select_all",
         ""},
        {"a named key", {}, true, {{Qt::Key_Left, Qt::AltModifier, "", kCodeLeft}}, "goto_split:left", ""},
        {"alt+digit", {}, true, {{Qt::Key_1, Qt::AltModifier, "1", 10}}, "goto_tab:1", ""},
        {"unconsumed: done and sent",
         {"unconsumed:ctrl+x=copy_to_clipboard"},
         true,
         {{Qt::Key_X, Qt::ControlModifier, "\x18", 53}},
         "copy_to_clipboard",
         "\x18"},
        {"performable and not possible: the program gets it",
         {"performable:ctrl+shift+c=copy_to_clipboard"},
         false,
         {{Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "\x03", kCodeC}},
         "copy_to_clipboard",
         "\x03"},
        {"performable and done", {"performable:ctrl+shift+c=copy_to_clipboard"}, true,
         {{Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "\x03", kCodeC}}, "copy_to_clipboard", ""},
    };
    for (const Case& c : cases) {
      Rig rig("");
      // Applied in order over the defaults, before the first key; a line the keymap refuses fails
      // the row by name.
      for (const std::string& k : c.keybinds) QVERIFY2(rig.keymap.Apply(k).ok(), c.name);
      rig.can_perform = c.can_perform;
      for (const Press& p : c.keys) rig.Run(p);
      std::vector<std::string> want_actions;
      // With no action expected the list stays empty, so the comparison also catches a binding
      // that ran when none should.
      if (!c.want_action.empty()) want_actions.push_back(c.want_action);
      QVERIFY2(rig.performed == want_actions, c.name);
      for (bool mark : rig.perform_marks) QVERIFY2(mark, c.name);
      EXPECT_BYTES(c.name, rig.bytes, c.want);
    }

    // No binding while the input method composes.
    Rig rig("");
    // Ctrl+Shift+C copies by default, as the first row shows, so an empty performed here comes
    // from the open composition.
    rig.Run(Compose{"に"});
    rig.Run(Press{Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "\x03", kCodeC});
    QVERIFY(rig.performed.empty());
  }

  // Only an enabled application shortcut leaves the terminal, in its
  // typed or its US-layout form.
  void shortcutOverride() {
    // Written in US-layout keys, the form KeepsKey tries second: the row with Ctrl+Shift+{ and
    // code 34 matches through the [ entry.
    const QList<QKeyCombination> app = {
        QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_T),
        QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_BracketLeft),
        QKeyCombination(Qt::AltModifier, Qt::Key_1),
        QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Tab),
    };
    auto enabled = [&](QKeyCombination c) { return app.contains(c); };
    struct Case {
      const char* name;
      Press key;
      bool keeps;
    } cases[] = {
        {"an application shortcut", {Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, "\x14", 28}, false},
        {"its shifted key as X11 sends it", {Qt::Key_BraceLeft, Qt::ControlModifier | Qt::ShiftModifier, "\x1b", 34}, false},
        {"alt+digit", {Qt::Key_1, Qt::AltModifier, "1", 10}, false},
        {"ctrl+letter is the terminal's", {Qt::Key_T, Qt::ControlModifier, "\x14", 28}, true},
        {"a terminal binding", {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "\x03", kCodeC}, true},
        {"shift+{ is typing", {Qt::Key_BraceLeft, Qt::ShiftModifier, "{", 34}, true},
        {"ctrl+shift+tab as X11's backtab", {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "", 23}, false},
        {"shift+tab is the terminal's", {Qt::Key_Backtab, Qt::ShiftModifier, "", 23}, true},
    };
    for (const Case& c : cases) {
      QKeyEvent e = KeyOf(c.key);
      QVERIFY2(ViewInput::KeepsKey(e, enabled) == c.keeps, c.name);
      // Without a callback no shortcut can claim the key, so even the rows expected to leave are
      // kept.
      QVERIFY2(ViewInput::KeepsKey(e, nullptr), c.name);
    }
  }

  // A bound key's release is kept away from a program that asked for
  // releases.
  void boundReleaseKeptAway() {
    // Mode 10 makes the program ask for releases; in legacy mode a release writes nothing, and the
    // first byte check below would pass whether or not the release was held back.
    Rig rig("\x1b[>10u");
    // The press runs the default copy binding and leaves code 54 in bound_keys_; the release finds
    // it there and takes it out.
    rig.Run(Press{Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "\x03", kCodeC});
    rig.Run(Press{Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "\x03", kCodeC, true});
    QCOMPARE(rig.performed, std::vector<std::string>{"copy_to_clipboard"});
    EXPECT_BYTES("bound release", rig.bytes, std::string());
    // The same physical key again, now unbound: its release must go out, which fails if the
    // earlier entry was left behind. 99 is c, 5 is Ctrl, :3 the release.
    rig.Run(Press{Qt::Key_C, Qt::ControlModifier, "\x03", kCodeC});
    rig.Run(Press{Qt::Key_C, Qt::ControlModifier, "\x03", kCodeC, true});
    EXPECT_BYTES("unbound press and release", rig.bytes, std::string("\x1b[99;5u\x1b[99;5:3u"));
  }

  // The right-side bit rides on later keys while its key is down, and
  // leaves with the key.
  void rightModifiersTracked() {
    // Mode 8 reports plain letters as escape sequences too, so the modifier field is visible where
    // legacy text would be just A.
    Rig rig("\x1b[>8u");
    rig.Run(Press{Qt::Key_Shift, kNone, "", kCodeRightShift});
    rig.bytes.clear();
    rig.Run(Press{Qt::Key_A, Qt::ShiftModifier, "A", kCodeA});
    // Right shift is reported as shift: the protocol has one shift bit.
    EXPECT_BYTES("a with right shift", rig.bytes, std::string("\x1b[97;2u"));
    rig.Run(Press{Qt::Key_Shift, Qt::ShiftModifier, "", kCodeRightShift, true});
    rig.bytes.clear();
    rig.Run(Press{Qt::Key_A, kNone, "a", kCodeA});
    EXPECT_BYTES("a after release", rig.bytes, std::string("\x1b[97u"));
  }

  // Input method sequences: the composition is shown and never sent,
  // commits go out as text without the user action mark, and a key that
  // comes with a commit ending a composition goes on unless it is a plain
  // Left arrow.
  void inputMethod() {
    struct Case {
      const char* name;
      std::vector<Step> steps;
      std::string want;
      std::string preedit;
    } cases[] = {
        {"composing only", {Compose{"に"}, Compose{"にほ"}}, "", "にほ"},
        {"commit ends the composition", {Compose{"にほ"}, Commit{"日本", ""}}, "日本", ""},
        {"commit and a new composition", {Compose{"a"}, Commit{"日", "ほ"}}, "日", "ほ"},
        {"cancelled", {Compose{"にほ"}, Compose{""}}, "", ""},
        {"keys during a composition are the input method's",
         {Compose{"に"}, Press{Qt::Key_A, Qt::ControlModifier, "\x01", kCodeA}, Press{Qt::Key_Shift, kNone, "", kCodeLeftShift}},
         "",
         "に"},
        {"right arrow after the commit", {Compose{"に"}, Commit{"日", ""}, Press{Qt::Key_Right, kNone, "", kCodeRight}}, "日\x1b[C", ""},
        {"up arrow after the commit", {Compose{"に"}, Commit{"日", ""}, Press{Qt::Key_Up, kNone, "", kCodeUp}}, "日\x1b[A", ""},
        {"plain left arrow after the commit", {Compose{"に"}, Commit{"日", ""}, Press{Qt::Key_Left, kNone, "", kCodeLeft}}, "日", ""},
        {"shift+left after the commit",
         {Compose{"に"}, Commit{"日", ""}, Press{Qt::Key_Left, Qt::ShiftModifier, "", kCodeLeft}},
         "日\x1b[1;2D",
         ""},
        {"only the first key after the commit",
         {Compose{"に"}, Commit{"日", ""}, Press{Qt::Key_Left, kNone, "", kCodeLeft}, Press{Qt::Key_Left, kNone, "", kCodeLeft}},
         "日\x1b[D",
         ""},
        {"a commit with no composition keeps left arrows",
         {Commit{"é", ""}, Press{Qt::Key_Left, kNone, "", kCodeLeft}},
         "é\x1b[D",
         ""},
    };
    for (const Case& c : cases) {
      Rig rig("");
      // KeyPress clears the commit mark on its first call, so of two Left arrows in a row the
      // second one goes out.
      for (const Step& s : c.steps) rig.Run(s);
      EXPECT_BYTES(c.name, rig.bytes, c.want);
      QVERIFY2(rig.input->CurrentPreedit().Text() == c.preedit, c.name);
    }

    // The marks: a commit is not the user's press nor a user action.
    Rig rig("");
    rig.Run(Compose{"に"});
    rig.Run(Commit{"日", ""});
    QCOMPARE(rig.presses, 0);
    // A single false: the commit went out as one write, outside a user action.
    QCOMPARE(rig.marks, std::vector<bool>{false});
  }

  // Buttons in SGR reporting, the focusing click, and what is left to the
  // view when the program does not track the mouse.
  void mouse() {
    struct Click {
      bool press;
      Qt::MouseButton button;
      // Used for presses only, as MouseRelease takes no such argument.
      bool focused = true;
      Qt::KeyboardModifiers mods = Qt::NoModifier;
      ViewInput::Click want = ViewInput::Click::kTaken;
    };
    using C = ViewInput::Click;
    // In the SGR reports the first number is the button plus modifiers: middle is 1, Ctrl adds 16,
    // hence 17. A closing M is a press, m a release.
    struct Case {
      const char* name;
      std::string modes;
      std::vector<Click> clicks;
      std::string want;
      int presses;
    } cases[] = {
        {"left press and release", "\x1b[?1000h\x1b[?1006h", {{true, Qt::LeftButton}, {false, Qt::LeftButton}},
         "\x1b[<0;3;4M\x1b[<0;3;4m", 1},
        {"ctrl+middle", "\x1b[?1000h\x1b[?1006h", {{true, Qt::MiddleButton, true, Qt::ControlModifier}}, "\x1b[<17;3;4M", 1},
        {"back and forward buttons", "\x1b[?1000h\x1b[?1006h", {{true, Qt::BackButton}, {true, Qt::ForwardButton}},
         "\x1b[<128;3;4M\x1b[<129;3;4M", 2},
        {"the focusing click is swallowed, the next one goes",
         "\x1b[?1000h\x1b[?1006h",
         {{true, Qt::LeftButton, false, {}, C::kFocusing},
          {false, Qt::LeftButton, true, {}, C::kFocusing},
          {true, Qt::LeftButton},
          {false, Qt::LeftButton}},
         "\x1b[<0;3;4M\x1b[<0;3;4m",
         2},
        {"a right click into an unfocused view still goes", "\x1b[?1000h\x1b[?1006h", {{true, Qt::RightButton, false}},
         "\x1b[<2;3;4M", 1},
        {"no tracking: the view selects or shows its menu",
         "",
         {{true, Qt::LeftButton, true, {}, C::kNotTaken}, {true, Qt::RightButton, true, {}, C::kNotTaken}},
         "",
         2},
    };
    // Cells count from zero here and from one in the reports, so column 2, row 3 appears as 3;4.
    const MousePosition pos{.col = 2, .row = 3, .x = 20, .y = 50};
    for (const Case& c : cases) {
      Rig rig(c.modes);
      for (const Click& k : c.clicks) {
        // Qt's button state is the one after the event: a pressed button is in it, a released one
        // is not.
        Qt::MouseButtons held = k.press ? Qt::MouseButtons(k.button) : Qt::MouseButtons();
        // ViewInput takes the cell from pos and reads only the button and modifiers from the
        // event, so the points here have no effect on the reports.
        QMouseEvent e(k.press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, QPointF(20, 50),
                      QPointF(20, 50), k.button, held, k.mods);
        ViewInput::Click got = k.press ? rig.view->MousePress(e, pos, k.focused) : rig.view->MouseRelease(e, pos);
        QVERIFY2(got == k.want, c.name);
      }
      EXPECT_BYTES(c.name, rig.bytes, c.want);
      QVERIFY2(rig.presses == c.presses, c.name);
      for (bool mark : rig.marks) QVERIFY2(mark, c.name);
    }

    // Losing the focus forgets a pending swallow.
    Rig rig("\x1b[?1000h\x1b[?1006h");
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(), QPointF(), Qt::LeftButton, Qt::LeftButton, kNone);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(), QPointF(), Qt::LeftButton, Qt::NoButton, kNone);
    QCOMPARE(rig.view->MousePress(down, pos, false), ViewInput::Click::kFocusing);
    // Clears swallow_left_release_; without it the release below would return kFocusing and not
    // reach the program.
    rig.view->FocusOut();
    QCOMPARE(rig.view->MouseRelease(up, pos), ViewInput::Click::kTaken);
  }

  // Motion in any-event tracking: once per cell; leaving with a button
  // held keeps the last cell, leaving with none lets the next motion
  // report wherever it lands.
  void motion() {
    Rig rig("\x1b[?1003h\x1b[?1006h");
    const MousePosition a{.col = 4, .row = 4, .x = 40, .y = 70};
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 70), QPointF(40, 70), Qt::NoButton, Qt::NoButton, kNone);
    rig.view->MouseMove(move, a);
    rig.view->MouseMove(move, a);
    // 35 is 32 for motion plus 3 for no button, and cell 4,4 counted from one is 5;5. The second
    // move stays in that cell and adds nothing.
    EXPECT_BYTES("once per cell", rig.bytes, std::string("\x1b[<35;5;5M"));
    // Leave does nothing while a button is held, so the cell last reported is still remembered and
    // the next move there stays silent.
    rig.view->Leave(Qt::LeftButton);
    rig.view->MouseMove(move, a);
    EXPECT_BYTES("left with a button held", rig.bytes, std::string("\x1b[<35;5;5M"));
    // Now MouseLeave runs, and the same cell is reported a second time.
    rig.view->Leave(Qt::NoButton);
    rig.view->MouseMove(move, a);
    EXPECT_BYTES("left with none", rig.bytes, std::string("\x1b[<35;5;5M\x1b[<35;5;5M"));
    QCOMPARE(rig.presses, 0);
    QCOMPARE(rig.marks, (std::vector<bool>{false, false}));
  }

  // Wheels and touchpads: notches, eighths of notches gathered, pixels
  // doubled and gathered by cell height, each where the program wants it.
  void wheel() {
    // One wheel event. Non-null pixels win over the angle; want_lines is what Wheel returns for
    // the viewport, negative for down, and 0 when the program gets the turn instead.
    struct Turn {
      QPoint pixels;
      QPoint angle;
      int want_lines = 0;
    };
    // The angles 15 + 45 + 45 + 15 reach 120 on the fourth turn: one notch, three lines. 8 px
    // doubles to 16, one line, and the 120 beside it is ignored. Three turns of 3 px count 6 each
    // and gather to 6, 12 and 18, passing 16 on the third.
    struct Case {
      const char* name;
      std::string modes;
      std::vector<Turn> turns;
      std::string want;
    } cases[] = {
        {"a notch up moves the viewport three lines", "", {{{}, {0, 120}, 3}}, ""},
        {"a notch down", "", {{{}, {0, -120}, -3}}, ""},
        {"eighths of a notch gather to one",
         "",
         {{{}, {0, 15}, 0}, {{}, {0, 45}, 0}, {{}, {0, 45}, 0}, {{}, {0, 15}, 3}},
         ""},
        {"a turn back drops the gathered part", "", {{{}, {0, 90}, 0}, {{}, {0, -60}, 0}, {{}, {0, 60}, 0}}, ""},
        {"pixels are doubled: 8 px is one 16 px line", "", {{{0, 8}, {0, 120}, 1}}, ""},
        {"pixels gather", "", {{{0, 3}, {}, 0}, {{0, 3}, {}, 0}, {{0, 3}, {}, 1}}, ""},
        {"tracking: wheel down", "\x1b[?1000h\x1b[?1006h", {{{}, {0, -120}, 0}}, "\x1b[<65;3;4M"},
        {"tracking: Qt's positive x is to the left", "\x1b[?1000h\x1b[?1006h", {{{}, {120, 0}, 0}}, "\x1b[<66;3;4M"},
        {"alternate screen: arrows", "\x1b[?1049h", {{{}, {0, 120}, 0}}, "\x1b[A\x1b[A\x1b[A"},
    };
    const MousePosition pos{.col = 2, .row = 3, .x = 20, .y = 50};
    for (const Case& c : cases) {
      Rig rig(c.modes);
      // The cell height sets how many pixels make a line, so the pixel rows depend on this 16.
      rig.input->SetCellHeight(16);
      for (const Turn& t : c.turns) {
        QWheelEvent e(QPointF(20, 50), QPointF(20, 50), t.pixels, t.angle, Qt::NoButton, kNone, Qt::NoScrollPhase,
                      false);
        QVERIFY2(rig.view->Wheel(e, pos) == t.want_lines, c.name);
      }
      EXPECT_BYTES(c.name, rig.bytes, c.want);
      QVERIFY2(rig.presses == 0, c.name);
    }
  }
};

// Supplies main. The moc include after it is needed because the Q_OBJECT class is defined in this
// .cc file, not in a header.
QTEST_MAIN(ViewInputTest)
#include "view_input_test.moc"
