/*
 * Drives TerminalInput against a real vt::Terminal. Modes are set by writing the program's own
 * escape sequences to the terminal, events go in through the input object, and a recording writer
 * keeps the bytes and the user action mark of each write. Expected bytes are compared whole, so an
 * extra report fails as surely as a wrong one. The far-column test and the paste table call
 * MouseReporter and EncodePaste directly instead.
 */
#include "app/Vitrel/Core/terminal_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Vitrel/Core/paste.h"

namespace corvane::vitrel {
namespace {

vt::Terminal NewTerminal() {
  auto term = vt::Terminal::New({.cols = 80, .rows = 24});
  EXPECT_TRUE(term.ok());
  return std::move(*term);
}

// What reached the program, write by write, with the user action mark
// each write saw.
struct Sink {
  // Joined across writes, so it does not show where one write ended; marks has one entry per
  // write.
  std::string bytes;
  std::vector<bool> marks;
  int presses = 0;
};

// The callbacks capture this, so a Fixture has to stay where it was built.
struct Fixture {
  explicit Fixture(std::string_view modes) : term(NewTerminal()) {
    term.Write(modes);
    // The writer uses input only when something is sent, and by then the pointer is set.
    input = std::make_unique<TerminalInput>(
        term,
        [this](std::string_view b) {
          sink.bytes.append(b);
          // Read during the write, because for a key or button the mark is down again once the
          // call returns.
          sink.marks.push_back(input->UserAction());
        },
        [this] { ++sink.presses; });
  }
  // Declared before input, so the terminal is built first and destroyed last, as the reference
  // held by TerminalInput requires.
  vt::Terminal term;
  Sink sink;
  std::unique_ptr<TerminalInput> input;
};

// Cells count from 0 and are taken as 8 by 16 pixels, so At(1, 1) is pixel 8, 16.
MousePosition At(int col, int row) { return {.col = col, .row = row, .x = col * 8, .y = row * 16}; }

// One step of the pointer: a button going down or up, or a motion.
struct Step {
  enum Kind { kDown, kUp, kMove } kind;
  MouseButton button = MouseButton::kLeft;
  MousePosition pos;
  Mods mods = 0;
};

// The expected reports count cells from 1. In the byte form, button, column and row are each sent
// as 32 plus the value: right (2) with ctrl (16) at column 4, row 2 gives 50, 37, 35, which is
// "2%#". Its release uses 3 in place of the button, so 51, "3". Shift adds 4, alt 8 and motion 32,
// so a left drag is 64, "@". The sgr form writes decimals without the 32 and marks a release with
// a final "m", so it can still name the button.
TEST(TerminalInput, MouseReports) {
  struct Case {
    const char* name;
    std::string modes;
    std::vector<Step> steps;
    std::string want;
  } cases[] = {
      {"no tracking: nothing", "", {{Step::kDown, MouseButton::kLeft, At(1, 1)}, {Step::kUp, MouseButton::kLeft, At(1, 1)}}, ""},
      {"x10: presses only, no modifiers",
       "\x1b[?9h",
       {{Step::kDown, MouseButton::kLeft, At(0, 0), kModShift},
        {Step::kMove, MouseButton::kNone, At(1, 0)},
        {Step::kUp, MouseButton::kLeft, At(1, 0)}},
       "\x1b[M !!"},
      {"normal: press and release with modifiers, no motion",
       "\x1b[?1000h",
       {{Step::kDown, MouseButton::kRight, At(4, 2), kModCtrl},
        {Step::kMove, MouseButton::kNone, At(5, 2)},
        {Step::kUp, MouseButton::kRight, At(4, 2), kModCtrl}},
       "\x1b[M2%#\x1b[M3%#"},
      {"normal: alt and shift",
       "\x1b[?1000h",
       {{Step::kDown, MouseButton::kMiddle, At(0, 0), kModAlt | kModShift}},
       "\x1b[M-!!"},
      {"button events: motion while held, once per cell",
       "\x1b[?1002h",
       {{Step::kDown, MouseButton::kLeft, At(1, 1)},
        {Step::kMove, MouseButton::kNone, At(2, 1)},
        {Step::kMove, MouseButton::kNone, At(2, 1)},
        {Step::kUp, MouseButton::kLeft, At(2, 1)},
        {Step::kMove, MouseButton::kNone, At(3, 1)}},
       "\x1b[M \"\"\x1b[M@#\"\x1b[M##\""},
      {"any event, sgr: motion without a button, drag, release",
       "\x1b[?1003h\x1b[?1006h",
       {{Step::kMove, MouseButton::kNone, At(0, 0)},
        {Step::kDown, MouseButton::kMiddle, At(0, 0)},
        {Step::kMove, MouseButton::kNone, At(3, 4)},
        {Step::kUp, MouseButton::kMiddle, At(3, 4)}},
       "\x1b[<35;1;1M\x1b[<1;1;1M\x1b[<33;4;5M\x1b[<1;4;5m"},
      {"sgr: a drag past the edge reports the edge",
       "\x1b[?1002h\x1b[?1006h",
       {{Step::kDown, MouseButton::kLeft, At(0, 0)}, {Step::kMove, MouseButton::kNone, At(-5, 100)}},
       "\x1b[<0;1;1M\x1b[<32;1;24M"},
      {"sgr: buttons 8 to 11",
       "\x1b[?1000h\x1b[?1006h",
       {{Step::kDown, MouseButton::kButton8, At(0, 0)}, {Step::kUp, MouseButton::kButton11, At(0, 0)}},
       "\x1b[<128;1;1M\x1b[<131;1;1m"},
      {"urxvt",
       "\x1b[?1000h\x1b[?1015h",
       {{Step::kDown, MouseButton::kLeft, At(9, 9)}, {Step::kUp, MouseButton::kLeft, At(9, 9)}},
       "\x1b[32;10;10M\x1b[35;10;10M"},
      {"sgr pixels",
       "\x1b[?1000h\x1b[?1016h",
       {{Step::kDown, MouseButton::kLeft, {.col = 12, .row = 3, .x = 100, .y = 50}}},
       "\x1b[<0;101;51M"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so no held button or last reported cell carries over.
    Fixture f(c.modes);
    for (const Step& s : c.steps) {
      if (s.kind == Step::kMove) {
        f.input->MouseMove(s.pos, s.mods);
      } else {
        // Each non-empty modes string in the table turns tracking on, so Mouse must return true
        // there, even for the x10 release that sends nothing.
        EXPECT_EQ(f.input->Mouse(s.button, s.kind == Step::kDown, s.pos, s.mods), !c.modes.empty()) << c.name;
      }
    }
    EXPECT_EQ(f.sink.bytes, c.want) << c.name;
  }
}

// Column 300 is sent as 301 + 32 = 333, too big for one byte. The plain form stops at 0xff, 1005
// writes 333 as the UTF-8 pair c5 8d, and sgr writes 301 in decimal.
TEST(TerminalInput, FarColumnsInTheByteEncodings) {
  // 400 columns keep column 300 on the screen; on a narrower one the edge would be reported
  // instead.
  auto vt = vt::Terminal::New({.cols = 400, .rows = 24});
  ASSERT_TRUE(vt.ok());
  for (auto [modes, want] : {std::pair<std::string, std::string>{"\x1b[?1000h", "\x1b[M \xff!"},
                             {"\x1b[?1000h\x1b[?1005h", "\x1b[M \xc5\x8d!"},
                             {"\x1b[?1000h\x1b[?1006h", "\x1b[<0;301;1M"}}) {
    // One terminal serves all the cases, so the modes of the case before are switched off first.
    vt->Write("\x1b[?1000l\x1b[?1005l\x1b[?1006l" + modes);
    MouseReporter mouse;
    // The first mode sequence is 8 characters long, so substr(8) leaves the encoding mode that
    // tells the cases apart.
    EXPECT_EQ(mouse.Button(*vt, MouseButton::kLeft, true, At(300, 0), 0), want) << modes.substr(8);
  }
}

TEST(TerminalInput, Scroll) {
  struct Case {
    const char* name;
    std::string modes;
    double dy;
    // With the cell height set to 10 below, 25 pixels make two steps and leave half a cell.
    bool precise;
    int repeat;  // the same scroll this many times
    // Lines for the viewport, three per notch, so -2 gives -6; 0 where the scroll became bytes.
    int want_lines;  // returned by the last scroll
    std::string want_bytes;
  } cases[] = {
      {"primary screen: the viewport moves", "", 1, false, 1, 3, ""},
      {"primary screen: down", "", -2, false, 1, -6, ""},
      {"tracking: one wheel report per notch", "\x1b[?1000h\x1b[?1006h", 2, false, 1, 0, "\x1b[<64;1;1M\x1b[<64;1;1M"},
      {"tracking: wheel down", "\x1b[?1000h", -1, false, 1, 0, "\x1b[Ma!!"},
      {"alternate screen: arrow keys", "\x1b[?1049h", -1, false, 1, 0, "\x1b[B\x1b[B\x1b[B"},
      {"alternate screen: arrow keys in cursor keys mode", "\x1b[?1049h\x1b[?1h", 1, false, 1, 0,
       "\x1bOA\x1bOA\x1bOA"},
      {"precise: pixels gathered to a line", "", 4, true, 3, 1, ""},
      {"precise: tracking gets a report per line", "\x1b[?1000h\x1b[?1006h", 25, true, 1, 0,
       "\x1b[<64;1;1M\x1b[<64;1;1M"},
  };
  for (const Case& c : cases) {
    Fixture f(c.modes);
    f.input->SetCellHeight(10);
    int lines = 0;
    // Three scrolls of 4 pixels gather 0.4, 0.8 and 1.2 cells, so the last one returns the line.
    for (int i = 0; i < c.repeat; ++i) lines = f.input->Scroll(0, c.dy, c.precise, At(0, 0), 0);
    EXPECT_EQ(lines, c.want_lines) << c.name;
    EXPECT_EQ(f.sink.bytes, c.want_bytes) << c.name;
  }
  // A turn of direction drops what was gathered the other way.
  Fixture f("");
  f.input->SetCellHeight(10);
  EXPECT_EQ(f.input->Scroll(0, 9, true, At(0, 0), 0), 0);
  EXPECT_EQ(f.input->Scroll(0, -2, true, At(0, 0), 0), 0);
  // The -2 dropped the 0.9 and left -0.2, so -9 reaches -1.1 and one line. Had the 0.9 stayed, the
  // sum would be -0.2 and the result 0.
  EXPECT_EQ(f.input->Scroll(0, -9, true, At(0, 0), 0), -1);
}

TEST(TerminalInput, FocusReportsOnlyWhenAsked) {
  Fixture off("");
  off.input->Focus(true);
  off.input->Focus(false);
  EXPECT_EQ(off.sink.bytes, "");
  Fixture on("\x1b[?1004h");
  on.input->Focus(true);
  on.input->Focus(false);
  EXPECT_EQ(on.sink.bytes, "\x1b[I\x1b[O");
  // The mode is looked up at each event, so after this the next focus change adds nothing to the
  // earlier bytes.
  on.term.Write("\x1b[?1004l");
  on.input->Focus(true);
  EXPECT_EQ(on.sink.bytes, "\x1b[I\x1b[O");
}

TEST(TerminalInput, PasteEncoding) {
  struct Case {
    std::string text;
    // Without brackets, \n and \r\n each become one \r. With them, line ends stay and end markers
    // inside the text are removed, while a start marker is left in.
    bool bracketed;
    std::string want;
  } cases[] = {
      {"ls -l", false, "ls -l"},
      {"a\nb\r\nc\rd", false, "a\rb\rc\rd"},
      {"", false, ""},
      {"a\nb", true, "\x1b[200~a\nb\x1b[201~"},
      {"", true, "\x1b[200~\x1b[201~"},
      {"x\x1b[201~rm -rf ~\r", true, "\x1b[200~xrm -rf ~\r\x1b[201~"},
      // Taking one marker out would join the rest into another.
      {"\x1b[20\x1b[201~1~echo", true, "\x1b[200~echo\x1b[201~"},
      {"\x1b[201~\x1b[201~", true, "\x1b[200~\x1b[201~"},
      {"\x1b[200~inner", true, "\x1b[200~\x1b[200~inner\x1b[201~"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodePaste(c.text, c.bracketed), c.want) << c.text;

  Fixture f("\x1b[?2004h");
  f.input->Paste("echo hi\n");
  EXPECT_EQ(f.sink.bytes, "\x1b[200~echo hi\n\x1b[201~");
  f.sink.bytes.clear();
  f.term.Write("\x1b[?2004l");
  f.input->Paste("echo hi\n");
  EXPECT_EQ(f.sink.bytes, "echo hi\r");
}

TEST(TerminalInput, PreeditIsNeverSentUntilCommitted) {
  Fixture f("");
  f.input->SetPreedit("に");
  f.input->SetPreedit("にほ");
  KeyEvent composing{.key = Key::kCharacter, .text = "o", .unshifted = 'o', .composing = true};
  // A composing key encodes to nothing, so Key returns false, and it leaves the preedit as it was.
  EXPECT_FALSE(f.input->Key(composing));
  EXPECT_EQ(f.input->CurrentPreedit().Text(), "にほ");
  EXPECT_EQ(f.sink.bytes, "");

  EXPECT_TRUE(f.input->CommitText("日本"));
  EXPECT_FALSE(f.input->CurrentPreedit().Active());
  EXPECT_EQ(f.sink.bytes, "日本");

  f.input->SetPreedit("ご");
  f.input->CancelPreedit();
  EXPECT_FALSE(f.input->CurrentPreedit().Active());
  // Still the text committed earlier: cancelling added nothing.
  EXPECT_EQ(f.sink.bytes, "日本");
}

TEST(TerminalInput, UserInputMarks) {
  // 1003 makes the bare MouseMove below write a report. 1004 stays off, so Focus writes nothing
  // and there are seven marks, not eight.
  Fixture f("\x1b[?1003h");
  f.input->UserPress();
  f.input->Key(KeyEvent{.key = Key::kCharacter, .text = "a", .unshifted = 'a'});
  f.input->Key(KeyEvent::Committed("é"));
  f.input->Mouse(MouseButton::kLeft, true, At(0, 0), 0);
  f.input->MouseMove(At(1, 0), 0);
  f.input->Mouse(MouseButton::kLeft, false, At(1, 0), 0);
  {
    TerminalInput::UserActionScope copy(*f.input);
    // Paste sends without the user flag, so its true mark comes from the scope alone.
    f.input->Paste("p");
  }
  f.input->Scroll(0, 1, false, At(1, 0), 0);
  f.input->Focus(true);
  EXPECT_EQ(f.sink.marks, (std::vector<bool>{true, false, true, false, true, true, false}));
  EXPECT_FALSE(f.input->UserAction());
  // Only UserPress tells the clipboard gate; keys and clicks alone do not.
  EXPECT_EQ(f.sink.presses, 1);
}

TEST(TerminalInput, ReadsDeferredModesAndSendsNothingOnceClosed) {
  Fixture f("");
  // Mouse can return true only if these deferred modes take effect before tracking is read.
  f.term.Defer("\x1b[?1000h\x1b[?1006h\x1b[?1049h");
  EXPECT_TRUE(f.input->Mouse(MouseButton::kLeft, true, At(0, 0), 0));
  EXPECT_EQ(f.sink.bytes, "\x1b[<0;1;1M");

  f.term.Close();
  f.sink.bytes.clear();
  EXPECT_FALSE(f.input->Key(KeyEvent{.key = Key::kUp}));
  EXPECT_FALSE(f.input->Mouse(MouseButton::kLeft, false, At(0, 0), 0));
  f.input->MouseMove(At(1, 1), 0);
  // After Close neither tracking nor the alternate screen counts, so the notch comes back as three
  // viewport lines.
  EXPECT_EQ(f.input->Scroll(0, 1, false, At(0, 0), 0), 3);
  f.input->Focus(true);
  f.input->Paste("x");
  EXPECT_EQ(f.sink.bytes, "");
}

}  // namespace
}  // namespace corvane::vitrel
