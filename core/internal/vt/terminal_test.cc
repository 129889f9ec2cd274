#include "core/internal/vt/terminal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vterm.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/internal/vt/answers.h"

namespace corvane::vt {
namespace {

// A terminal whose callbacks record what they get, in order.
struct Recorder {
  std::vector<std::string> calls;
  std::string replies;

  Terminal Make(uint16_t cols = 80, uint16_t rows = 24) {
    Options opts;
    opts.cols = cols;
    opts.rows = rows;
    opts.write_pty = [this](std::string_view r) {
      replies += r;
      calls.push_back("reply:" + std::string(r));
    };
    opts.on_title = [this](std::string_view t) { calls.push_back("title:" + std::string(t)); };
    opts.on_notify = [this](std::string_view t, std::string_view b) {
      calls.push_back("notify:" + std::string(t) + "|" + std::string(b));
    };
    opts.on_bell = [this] { calls.push_back("bell"); };
    auto term = Terminal::New(std::move(opts));
    EXPECT_TRUE(term.ok()) << term.error();
    return std::move(*term);
  }
};

std::string Text(const Screen& screen, int row) {
  std::string out;
  for (int c = 0; c < screen.cols(); ++c) {
    uint32_t ch = screen.At(row, c).ch;
    if (ch == kWideTail) continue;
    out.push_back(ch == kBlank ? ' ' : ch < 0x80 ? static_cast<char>(ch) : '?');
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TEST(TerminalTest, NewRefusesBadSizes) {
  Options opts;
  opts.cols = 80;
  auto t = Terminal::New(opts);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "vt: invalid size 80x0");
  opts.rows = 24;
  opts.scrollback_bytes = -1;
  t = Terminal::New(opts);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "vt: invalid scrollback size -1");
  opts.scrollback_bytes = 0;
  t = Terminal::New(opts);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->History().limit(), static_cast<size_t>(kDefaultScrollbackBytes));
}

TEST(TerminalTest, AnswersQueriesByteForByte) {
  struct Case {
    std::string query;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"\x1b[c", "\x1b[?62;22;52c"},
      {"\x1b[0c", "\x1b[?62;22;52c"},
      {"\x1b[>c", "\x1b[>1;10;0c"},
      {"\x1b[>0c", "\x1b[>1;10;0c"},
      {"\x1b[=c", "\x1bP!|00000000\x1b\\"},
      {"\x1b[>q", "\x1bP>|" + VersionText() + "\x1b\\"},
      {"\x1b[>0q", "\x1bP>|" + VersionText() + "\x1b\\"},
      {"\x1b[5n", "\x1b[0n"},
      {"\x1b[6n", "\x1b[1;1R"},
      {"abc\r\n\x1b[6n", "\x1b[2;1R"},
      {"\x1b[5;10H\x1b[6n", "\x1b[5;10R"},
      {"\x1b[3;20r\x1b[?6h\x1b[2;4H\x1b[6n", "\x1b[2;4R"},
      {"\x1b[?2004$p", "\x1b[?2004;2$y"},
      {"\x1b[?2004h\x1b[?2004$p", "\x1b[?2004;1$y"},
      {"\x1b[?2026$p", "\x1b[?2026;2$y"},
      {"\x1b[?1049h\x1b[?1049$p", "\x1b[?1049;1$y"},
      {"\x1b[?1049$p", "\x1b[?1049;2$y"},
      {"\x1b[?7$p", "\x1b[?7;1$y"},
      {"\x1b[?12345$p", "\x1b[?12345;0$y"},
      {"\x1b[4h\x1b[4$p", "\x1b[4;1$y"},
      {"\x1b[20$p", "\x1b[20;2$y"},
      {"\x1b[?u", "\x1b[?0u"},
      {"\x1b[>5u\x1b[?u", "\x1b[?5u"},
      {"\x1b[>5u\x1b[>1u\x1b[<u\x1b[?u", "\x1b[?5u"},
      {"\x1b[=3;1u\x1b[=4;2u\x1b[=1;3u\x1b[?u", "\x1b[?6u"},
      {"\x1bP+q544e;436f;787878\x1b\\",
       "\x1bP1+r544e=787465726D2D323536636F6C6F72\x1b\\\x1bP1+r436f=323536\x1b\\\x1bP0+r787878\x1b\\"},
      // Settings (DECRQSS) are answered by libvterm.
      {"\x1b[1;31m\x1bP$qm\x1b\\", "\x1bP1$r1;31m\x1b\\"},
      // A setting libvterm does not know is refused here: libvterm itself would
      // format its reply from memory it never set.
      {"\x1bP$q544e\x1b\\", "\x1bP0$r\x1b\\"},
      // Left to the attached terminals: no answer at all.
      {"\x1b[?6n", ""},
      {"\x1b]11;?\x07", ""},
      {"\x1b]4;1;?\x1b\\", ""},
      {"\x1b[1c", ""},
      {"\x1b_Ga=q,i=1;AAAA\x1b\\", ""},
      {"\x1b[18t\x1b[14t", ""},
  };
  for (const Case& c : cases) {
    Recorder rec;
    Terminal t = rec.Make();
    t.Write(c.query);
    EXPECT_EQ(rec.replies, c.answer) << testing::PrintToString(c.query);
  }
}

// A terminal shown to the user answers what the host leaves to it, from
// its view facts and the colours the program set, and nothing the host
// answers; clipboard requests go to on_clipboard in order with the replies.
TEST(TerminalTest, ViewAnswersWhatTheHostLeavesToIt) {
  ViewFacts facts;
  facts.palette[1] = {0x12, 0x34, 0x56};
  facts.background = {0x1e, 0x1e, 0x2e};
  facts.cell_width = 9;
  facts.cell_height = 18;
  struct Case {
    std::string output;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"\x1b]4;1;?\x07", "\x1b]4;1;rgb:1212/3434/5656\x07"},
      {"\x1b]4;2;?\x1b\\", "\x1b]4;2;rgb:0000/cdcd/0000\x1b\\"},
      {"\x1b]4;1;?;3;?\x07", "\x1b]4;1;rgb:1212/3434/5656\x07\x1b]4;3;rgb:cdcd/cdcd/0000\x07"},
      // Changes before a query in the same sequence are seen by it.
      {"\x1b]4;5;#ff0000;5;?\x07", "\x1b]4;5;rgb:ffff/0000/0000\x07"},
      {"\x1b]4;300;?\x07", ""},
      {"\x1b]10;?\x07", "\x1b]10;rgb:e5e5/e5e5/e5e5\x07"},
      {"\x1b]11;?\x1b\\", "\x1b]11;rgb:1e1e/1e1e/2e2e\x1b\\"},
      {"\x1b]10;?;?\x07", "\x1b]10;rgb:e5e5/e5e5/e5e5\x07\x1b]11;rgb:1e1e/1e1e/2e2e\x07"},
      {"\x1b]11;rgb:ff/ff/ff\x07\x1b]11;?\x07", "\x1b]11;rgb:ffff/ffff/ffff\x07"},
      {"\x1b]12;?\x07", "\x1b]12;rgb:e5e5/e5e5/e5e5\x07"},
      {"\x1b[14t", "\x1b[4;360;720t"},
      {"\x1b[16t", "\x1b[6;18;9t"},
      {"\x1b[18t", "\x1b[8;20;80t"},
      {"\x1b[19t", "\x1b[9;20;80t"},
      {"\x1b[5;10H\x1b[?6n", "\x1b[?5;10;1R"},
      {"\x1b[3;20r\x1b[?6h\x1b[2;4H\x1b[?6n", "\x1b[?2;4;1R"},
      // The host's: never answered twice.
      {"\x1b[c\x1b[>c\x1b[=c\x1b[>q\x1b[5n\x1b[6n\x1b[?2004$p\x1b[4$p\x1b[?u", ""},
      {"\x1bP+q544e\x1b\\\x1b[1;31m\x1bP$qm\x1b\\\x1bP$q544e\x1b\\", ""},
      {"\x1b]52;c;aGk=\x07\x1b[18t\x1b]52;p;?\x1b\\",
       "clipboard:c;aGk=|\x07" "\x1b[8;20;80tclipboard:p;?|\x1b\\"},
  };
  for (const Case& c : cases) {
    std::string got;
    Options opts{.cols = 80, .rows = 20};
    opts.answers = Answers::kView;
    opts.view = facts;
    opts.write_pty = [&](std::string_view r) { got += r; };
    opts.on_clipboard = [&](std::string_view r, std::string_view end) {
      got += "clipboard:" + std::string(r) + "|" + std::string(end);
    };
    auto t = Terminal::New(std::move(opts));
    ASSERT_TRUE(t.ok());
    t->Write(c.output);
    EXPECT_EQ(got, c.answer) << testing::PrintToString(c.output);
  }
  // The pushed keyboard flags are still tracked for the key encoder; new
  // facts count from the next write.
  Options opts{.cols = 80, .rows = 20};
  opts.answers = Answers::kView;
  std::string got;
  opts.write_pty = [&](std::string_view r) { got += r; };
  auto t = Terminal::New(std::move(opts));
  ASSERT_TRUE(t.ok());
  t->Write("\x1b[>5u");
  EXPECT_EQ(t->TrackedModes().kitty_primary, std::vector<int>{5});
  t->SetViewFacts(facts);
  t->Write("\x1b[16t");
  EXPECT_EQ(got, "\x1b[6;18;9t");
}

TEST(TerminalTest, SplitStringsArriveWhole) {
  Recorder rec;
  Terminal t = rec.Make();
  t.Write("\x1b]2;first ha");
  EXPECT_TRUE(rec.calls.empty());
  t.Write("lf\x07");
  t.Write("\x1bP+q");
  t.Write("544e");
  t.Write("\x1b\\");
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"title:first half",
                                                 "reply:\x1bP1+r544e=787465726D2D323536636F6C6F72\x1b\\"}));
  EXPECT_EQ(Text(t.Primary(), 0), "");
}

TEST(TerminalTest, CallbacksInOrderAndOneTitlePerWrite) {
  Recorder rec;
  Terminal t = rec.Make();
  t.Write("\x1b]0;one\x07\x07\x1b[5n\x1b]2;two\x1b\\\x1b]9;done\x07\x1b]9;4;1;50\x07\x1b]777;notify;Build;ok; really\x07");
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"bell", "reply:\x1b[0n", "notify:|done", "notify:Build|ok; really",
                                                 "title:two"}));
  EXPECT_EQ(t.Title(), "two");
  t.Write("\x1b]7;file://host/tmp\x07");
  EXPECT_EQ(t.WorkingDirectory(), "file://host/tmp");
}

TEST(TerminalTest, SnapshotCarriesCursorStyleColoursAndUnfinishedSequence) {
  Recorder rec;
  Terminal t = rec.Make();
  t.Write("\x1b[5 q");
  auto snap = t.Snapshot();
  ASSERT_TRUE(snap.ok());
  EXPECT_TRUE(snap->starts_with("\x1b[5 q")) << testing::PrintToString(*snap);
  t.Write("\x1b[7 q");
  EXPECT_TRUE(t.Snapshot()->starts_with("\x1b[5 q"));
  t.Write("\x1b" "c");
  EXPECT_FALSE(t.Snapshot()->starts_with("\x1b[5 q"));

  t.Write("\x1b]4;1;rgb:12/34/56\x07\x1b]4;2;rgb:00/cd/00\x07\x1b]11;rgb:1e1e/1e1e/2e2e\x1b\\");
  snap = t.Snapshot();
  EXPECT_TRUE(snap->starts_with("\x1b]4;1;rgb:12/34/56\x1b\\\x1b]11;rgb:1e/1e/2e\x1b\\"))
      << testing::PrintToString(*snap);
  t.Write("\x1b]4;1;rgb:cd/00/00\x07\x1b]111\x07");
  EXPECT_EQ(t.Snapshot()->find("\x1b]"), std::string::npos);

  t.Write("\x1b[3");
  snap = t.Snapshot();
  EXPECT_TRUE(snap->ends_with("\x1b[3"));
}

TEST(TerminalTest, OverlongStringCannotBeReplayed) {
  Recorder rec;
  Terminal t = rec.Make();
  t.Write("\x1b]52;c;" + std::string(kContinuationMaxBytes + 1, 'A'));
  auto snap = t.Snapshot();
  ASSERT_FALSE(snap.ok());
  EXPECT_TRUE(errs::Is(snap.error(), ErrIncompleteSequence));
  t.Write("\x07");
  EXPECT_TRUE(t.Snapshot().ok());
}

TEST(TerminalTest, ClosedTerminal) {
  Recorder rec;
  Terminal t = rec.Make();
  t.Close();
  t.Write("x");
  EXPECT_TRUE(errs::Is(t.Resize(10, 10), ErrClosed));
  EXPECT_TRUE(errs::Is(t.Snapshot().error(), ErrClosed));
}

TEST(TerminalTest, ScrollbackKeepsRowsWithinItsLimit) {
  Options opts;
  opts.cols = 20;
  opts.rows = 5;
  opts.scrollback_bytes = 4000;
  auto t = Terminal::New(opts);
  ASSERT_TRUE(t.ok());
  for (int i = 0; i < 500; ++i) t->Write("line " + std::to_string(i) + "\r\n");
  const Scrollback& sb = t->History();
  EXPECT_LE(sb.bytes(), 4000u);
  EXPECT_GT(sb.size(), 10u);
  EXPECT_EQ(Text(t->Primary(), 3), "line 499");
  RowView last = sb.at(sb.size() - 1);
  EXPECT_EQ(last.cells.size(), 8u);  // "line 495", trimmed
  EXPECT_EQ(last.cells[5].ch, U'4');
}

// A picture in RGB gives nearly every cell a pen of its own: pens no cell
// has any more are dropped and the others renumbered, with every cell on
// the screen and in history keeping its colours, through both paths.
TEST(TerminalTest, PensNoCellHasAreDroppedAndTheRestKeepTheirColours) {
  auto colour = [](int n) { return Color::RGB(static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 7); };
  for (bool direct : {true, false}) {
    Options opts;
    opts.cols = 16;
    opts.rows = 4;
    opts.scrollback_bytes = 4000;
    opts.direct_text = direct;
    Terminal t = std::move(*Terminal::New(opts));
    constexpr int kCells = 40'000;
    std::string out;
    for (int n = 0; n < kCells; ++n) {
      Color c = colour(n);
      out += fmt::format("\x1b[48;2;{};{};{}m{}", c.r, c.g, c.b, static_cast<char>('a' + n % 26));
    }
    t.Write(out);
    SCOPED_TRACE(direct ? "direct" : "through libvterm");
    EXPECT_GT(t.Pens().generation(), 0u);
    EXPECT_LT(t.Pens().size(), 8'192u);
    // The last cell filled the bottom row; the cells are checked from it back.
    const Screen& s = t.Primary();
    ASSERT_EQ(t.CursorRow(), s.rows() - 1);
    ASSERT_EQ(t.CursorCol(), s.cols() - 1);
    int n = kCells - 1;
    for (int r = s.rows() - 1; r >= 0; --r) {
      for (int c = s.cols() - 1; c >= 0; --c, --n) {
        ASSERT_EQ(s.At(r, c).ch, static_cast<uint32_t>('a' + n % 26)) << r << "," << c;
        ASSERT_TRUE(s.PenAt(r, c).bg == colour(n)) << r << "," << c;
      }
    }
    const Scrollback& sb = t.History();
    ASSERT_GT(sb.size(), 0u);
    for (size_t i = sb.size(); i-- > 0;) {
      RowView row = sb.at(i);
      ASSERT_EQ(row.cells.size(), static_cast<size_t>(s.cols()));
      for (size_t c = row.cells.size(); c-- > 0; --n) {
        ASSERT_EQ(row.cells[c].ch, static_cast<uint32_t>('a' + n % 26)) << "history " << i << "," << c;
        ASSERT_TRUE(row.PenOf(row.cells[c]).bg == colour(n)) << "history " << i << "," << c;
      }
    }
  }
}

TEST(TerminalTest, WritesOfAnySize) {
  // Megabytes in one write, with characters of every UTF-8 length across
  // any place where a write may be cut.
  struct Case {
    std::string unit;
    char32_t ch;
  };
  for (const Case& c : std::vector<Case>{{"x", U'x'}, {"\xc3\xa9", U'\u00e9'}, {"\xe2\x82\xac", U'\u20ac'},
                                         {"\xf0\x9f\x98\x80", U'\U0001F600'}}) {
    SCOPED_TRACE(c.unit);
    Recorder rec;
    Terminal t = rec.Make(40, 5);
    std::string out;
    while (out.size() < (4u << 20)) out += c.unit;
    out += "\r\nend";
    t.Write(out);
    EXPECT_EQ(Text(t.Primary(), 4), "end");
    const Screen& s = t.Primary();
    for (int col = 0; col < s.cols(); ++col) {
      uint32_t ch = s.At(2, col).ch;
      if (ch == kWideTail) continue;
      ASSERT_EQ(ch, static_cast<uint32_t>(c.ch)) << "column " << col;
    }
  }
}

TEST(TerminalTest, DeferredOutputIsFedBeforeASnapshot) {
  Recorder rec;
  Terminal t = rec.Make(20, 5);
  t.Defer("hello");
  t.Defer(" world\x1b[6n");
  EXPECT_EQ(t.Lag(), 15u);
  t.Drain(3);
  EXPECT_EQ(Text(t.Primary(), 0), "hel");
  EXPECT_EQ(t.Lag(), 12u);
  t.Drain(6);
  EXPECT_EQ(Text(t.Primary(), 0), "hello wor");
  EXPECT_EQ(t.Lag(), 6u);
  t.Defer("!");
  ASSERT_TRUE(t.Snapshot().ok());
  EXPECT_EQ(t.Lag(), 0u);
  EXPECT_EQ(Text(t.Primary(), 0), "hello world!");
  EXPECT_EQ(rec.replies, "\x1b[1;12R");
}

TEST(TerminalTest, ResizeKeepsTheCursorRow) {
  Recorder rec;
  Terminal t = rec.Make(20, 10);
  for (int i = 0; i < 8; ++i) t.Write("row " + std::to_string(i) + "\r\n");
  ASSERT_TRUE(t.Resize(10, 4).ok());
  EXPECT_EQ(Text(t.Primary(), 2), "row 7");
  EXPECT_EQ(t.CursorRow(), 3);
  EXPECT_EQ(t.History().size(), 5u);
  EXPECT_EQ(t.Resize(0, 4).message(), "vt: invalid size 0x4");
}

// libvterm keeps a scroll region's top when the screen shrinks past it, and
// its next scroll then moved a negative number of lines (a crash). The
// region goes, as in xterm, and the cursor stays where it was.
TEST(TerminalTest, ShrinkingPastTheScrollRegionDropsIt) {
  struct Case {
    std::string before;  // a region from row 5, then the cursor in column 7
    bool origin;
  } cases[] = {{"\x1b[5;9r\x1b[3;7H", false}, {"\x1b[5;9r\x1b[?6h\x1b[1;7H", true}};
  for (const Case& c : cases) {
    Recorder rec;
    Terminal t = rec.Make(20, 10);
    t.Write(c.before);
    int row = t.CursorRow(), col = t.CursorCol();
    ASSERT_TRUE(t.Resize(20, 3).ok());
    EXPECT_EQ(t.CursorCol(), col) << c.origin;
    EXPECT_EQ(t.CursorRow(), std::min(row, 2)) << c.origin;
    t.Write("x\n\n\n\ny");
    EXPECT_EQ(t.CursorRow(), 2) << c.origin;
    // The same as on a terminal that never had a region.
    Terminal plain = rec.Make(20, 10);
    plain.Write("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H");
    ASSERT_TRUE(plain.Resize(20, 3).ok());
    plain.Write("x\n\n\n\ny");
    for (int r = 0; r < 3; ++r) EXPECT_EQ(Text(t.Primary(), r), Text(plain.Primary(), r)) << c.origin << r;
  }
}

// Rows cut for a smaller screen never take the cursor's: with text below
// it, the bottom goes instead.
TEST(TerminalTest, ShrinkingKeepsTheCursorsRowWithTextBelowIt) {
  Recorder rec;
  Terminal t = rec.Make(20, 6);
  t.Write("\x1b[2;1Htop\x1b[5;1Hbelow\x1b[2;4H");
  ASSERT_TRUE(t.Resize(20, 2).ok());  // the blank row above goes, then the bottom
  EXPECT_EQ(t.CursorRow(), 0);
  EXPECT_EQ(t.CursorCol(), 3);
  t.Write("!");
  EXPECT_EQ(Text(t.Primary(), 0), "top!");
  EXPECT_EQ(Text(t.Primary(), 1), "");
}

// A cursor saved beyond where the screen now ends comes back at its edge,
// as in xterm; libvterm alone put it off the screen.
TEST(TerminalTest, CursorSavedBeyondAShrunkScreenIsRestoredAtItsEdge) {
  for (std::string restore : {"\x1b" "8", "\x1b[?1049h\x1b[?1049l"}) {
    Recorder rec;
    Terminal t = rec.Make(20, 10);
    t.Write(restore == "\x1b" "8" ? "\x1b[8;15H\x1b" "7\x1b[H" : "\x1b[8;15H");
    ASSERT_TRUE(t.Resize(10, 4).ok());
    t.Write(restore + "X");
    EXPECT_EQ(t.CursorRow(), 3) << restore;
    EXPECT_EQ(Text(t.Primary(), 3), "         X") << restore;
  }
}

// libvterm repeats the last character's width in columns and never ends
// when that width is below 1; each case ran forever before the fix, so it
// runs in a child with an alarm as its deadline.
TEST(TerminalTest, RepeatWithoutAWidthEnds) {
  const std::vector<std::string> cases = {
      "\x1b[b",                       // nothing written yet
      "\x1b[00b",                     // count 0 means 1
      "\x1b#8\x1b[b",                 // the screen filled by DECALN
      "A\x1b[5G\xcc\x81\x1b[3b",       // a combining mark with nothing to join
      "A\xe2\x80\x8b\x1b[3b",          // a zero-width character
      "A\xc2\x85\x1b[2b",              // a C1 code point as text: width -1
      "\x1b[2020b\x1b[9999999999b",  // huge counts
  };
  for (const std::string& input : cases) {
    EXPECT_EXIT(
        {
          alarm(20);
          Recorder rec;
          Terminal t = rec.Make(20, 6);
          t.Write(input);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << testing::PrintToString(input);
  }
}

TEST(TerminalTest, RepeatRepeatsTheLastCharacter) {
  Recorder rec;
  Terminal t = rec.Make(10, 3);
  t.Write("ab\x1b[3b\r\n\x1b[b\x1b#8");
  t.Write("\x1b[Hx\x1b[99b");
  EXPECT_EQ(Text(t.Primary(), 0), "xxxxxxxxxx");
  t.Write("\x1b[2;1Hy\x1b[1;1H\x1b#8\x1b[2;3H\x1b[2b");
  EXPECT_EQ(Text(t.Primary(), 1), "EEyyEEEEEE");
}

// Faint, conceal, overline and the underline colour, which libvterm lacks,
// land on the cells with what libvterm knows of the same sequence, and
// nothing of them reaches libvterm as another attribute.
TEST(TerminalTest, AttributesLibvtermLacks) {
  struct Case {
    std::string name;
    std::string sgr;
    uint16_t attrs;
    Color underline;
    Color fg;
  };
  const std::vector<Case> cases = {
      {"faint", "2", kFaint, {}, {}},
      {"faint and bold end together", "1;2;22", 0, {}, {}},
      {"conceal and its end", "8;31;28;8", kConceal, {}, Color::Indexed(1)},
      {"overline and its end", "53;55;53", kOverline, {}, {}},
      {"underline colour indexed, its numbers not attributes", "4;58;5;1", 1 << kUnderlineShift, Color::Indexed(1), {}},
      {"underline colour in the colon form", "4:3;58:2::10:20:30", 3 << kUnderlineShift, Color::RGB(10, 20, 30), {}},
      {"underline colour by semicolons", "58;2;10;20;30;32", 0, Color::RGB(10, 20, 30), Color::Indexed(2)},
      {"default underline colour", "58:5:3;59", 0, {}, {}},
      {"reset ends them all", "2;8;53;58:5:3;0", 0, {}, {}},
      {"a number too long for any SGR voids it", "2;31;1234567890", 0, {}, {}},
  };
  for (bool direct : {true, false}) {
    for (const Case& c : cases) {
      Options opts;
      opts.cols = 10;
      opts.rows = 2;
      opts.direct_text = direct;
      Terminal t = std::move(*Terminal::New(opts));
      t.Write("\x1b[" + c.sgr + "mx");
      const Pen& pen = t.Primary().PenAt(0, 0);
      EXPECT_EQ(pen.attrs, c.attrs) << c.name << (direct ? "" : ", through libvterm");
      EXPECT_TRUE(pen.underline == c.underline) << c.name << (direct ? "" : ", through libvterm");
      EXPECT_TRUE(pen.fg == c.fg) << c.name << (direct ? "" : ", through libvterm");
    }
  }
}

// libvterm keeps 16 parameters and writes past its array on more: the rest
// are dropped before it sees them, for the tracked modes too.
TEST(TerminalTest, ParametersPastSixteenAreDropped) {
  Recorder rec;
  Terminal t = rec.Make(20, 4);
  std::string zeros;
  for (int i = 0; i < 14; ++i) zeros += "0;";
  t.Write("\x1b[" + zeros + "1;3;4mx");
  EXPECT_EQ(t.Primary().PenAt(0, 0).attrs, kBold | kItalic);
  std::string ones;
  for (int i = 0; i < 16; ++i) ones += "1;";
  t.Write("\x1b[?" + ones + "2004h");
  EXPECT_TRUE(*t.TrackedModes().Dec(1));
  EXPECT_FALSE(*t.TrackedModes().Dec(2004));
  std::string colons = "\x1b[38";
  for (int i = 0; i < 60; ++i) colons += ":1";
  t.Write(colons + "m\x1b[1;2;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1H" + colons + " qy");
  EXPECT_EQ(t.CursorRow(), 0);
  EXPECT_EQ(Text(t.Primary(), 0), "xy");
}

// libvterm's own screen layer after input, one line per row: the
// character of each cell (the right half of a wide one as '*'), its
// foreground palette index when it has one, and where the cursor is.
std::string LibvtermScreen(std::string_view input, int cols, int rows) {
  VTerm* vt = vterm_new(rows, cols);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, input.data(), input.size());
  std::string out;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      uint32_t ch = cell.chars[0];
      out += ch == 0xFFFFFFFF ? "*" : ch == 0 ? " " : ch < 0x80 ? std::string(1, static_cast<char>(ch)) : "?";
      if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) {
        out += "/" + std::to_string(cell.fg.indexed.idx);
      }
    }
    out += "\n";
  }
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
  out += "cursor " + std::to_string(pos.row) + "," + std::to_string(pos.col);
  vterm_free(vt);
  return out;
}

// The same of our own screen.
std::string OwnScreen(const Terminal& t) {
  const Screen& screen = t.Alternate() ? *t.Alternate() : t.Primary();
  std::string out;
  for (int r = 0; r < screen.rows(); ++r) {
    for (int c = 0; c < screen.cols(); ++c) {
      const Cell& cell = screen.At(r, c);
      uint32_t ch = cell.ch;
      out += ch == kWideTail ? "*" : ch == kBlank ? " " : ch < 0x80 ? std::string(1, static_cast<char>(ch)) : "?";
      const Pen& pen = screen.PenAt(r, c);
      if (pen.fg.kind == Color::kIndexed) out += "/" + std::to_string(pen.fg.r);
    }
    out += "\n";
  }
  out += "cursor " + std::to_string(t.CursorRow()) + "," + std::to_string(t.CursorCol());
  return out;
}

// Text lands where libvterm puts it, however the output is cut: runs of
// plain characters short and long, up to and past the end of a row, over
// wide characters, and under everything that changes where or as what a
// character is written. The reference is the same writes with every
// character sent through libvterm, and libvterm's own screen layer a second
// one where it keeps cells as we do (it leaves the other half of a wide
// character that is written over in part, and sizes double-width lines).
TEST(TerminalTest, TextLandsAsLibvtermPutsIt) {
  struct Case {
    std::string name;
    std::string input;
    bool screen_agrees = true;
  };
  const std::vector<Case> cases = {
      {"wrap", std::string(45, 'a') + "0123456789" + std::string(30, 'b')},
      {"to the last column", "\x1b[1;11Habcdefghij\x1b[2;12Habcdefghi"},
      {"after the last column", "\x1b[1;11Habcdefghij" "klmnop\x1b[3;18Hqrstuvw"},
      {"no autowrap", "\x1b[?7l" + std::string(30, 'x') + "yyyyy\r\nabcdef"},
      {"colours", "\x1b[31mabcdef\x1b[0mgh\x1b[32mijklmnop\x1b[mqr"},
      {"over whole wide characters", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\rabcdefgh"},
      {"over halves of wide characters", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\r abcd\x1b[1;1Habcde", false},
      {"wide after a run", "abcdefgh\xe6\x97\xa5zzzz" + std::string(8, 'q') + "\xe6\x97\xa5"},
      {"combining mark after a run", "abcdefg\xcc\x81 hijklmn\xcc\x81\xcc\x82"},
      {"repeat after a run", "abcdefg\x1b[3b\r\n\x1b[1;17Hwxyz\x1b[5b"},
      {"controls inside", "abcd\tefghij\bXY\rZZZZZ\nlmnopq\x0b" "rstu\x7fvwxyz"},
      {"line drawing", "\x1b(0lqqqqqqk\x1b(Babcdef"},
      {"shift out", "\x1b)0\x0eqqqqqq\x0f" "abcdef\x0eqqqqqq"},
      {"single shift", "\x1b*0\x1bNqqqqqq\x1bOqqqq"},
      {"insert", "abcdefghij\r\x1b[4hXYZWV\x1b[4lQRSTU"},
      {"left and right margins", "\x1b[?69h\x1b[5;12s\x1b[1;6Habcdefghijklmnop"},
      {"double width line", "\x1b#6abcdefghijklmn\r\n\x1b#3abcdefgh", false},
      {"the cursor past a double width half", "\x1b[1;18H\x1b#6\x1b[31mx\x1b[2;18H\x1b#3\x1b[m\x1b[4my", false},
      {"scroll region and origin", "\x1b[2;4r\x1b[?6h" + std::string(60, 'r') + "\r\nstuvwxyz"},
      {"alternate screen", "abcdef\x1b[?1049hghijklmnopqrstuvwxyz\r\nabcdefg"},
      {"reset", "\x1b(0\x1b" "cabcdef"},
      {"C1 code points as text", "\xc2\x8e" "abcdef\xc2\x85\xc2\x85" "abcdefgh"},
      {"a sequence read two ways", "\x1b![4habcdef\x1b[4lghijklm", false},
      {"a control sequence after intermediates", std::string("\x1b\x00 \x00[4hX\x1b\x1b" "81bd>abcdef", 20), false},
      // libvterm 0.1.4 ignores a soft reset, which resets the character sets.
      {"soft reset", "\x1b(0\x1b[!pabcdef\x1b(Bghijklm", false},
      {"stray bytes", "ab\x1b\xa3" "cdefgh\xa3" "ijklmn\xcc\x81" "opqrstu\xcc\x81", false},
      {"bytes never in UTF-8", "\xf9" "abcdef\xfc\x80\x80" "abcdefgh\xff" "abcd", false},
      {"accented and wide text", "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xe2\x94\x80\xe2\x94\x80 na\xc3\xafve "
                                 "\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\xe6\x96\x87x\xc3\xa9"},
      {"wide at the last column", std::string(19, 'a') + "\xe4\xb8\xad" "b" + std::string(18, 'c') + "\xe4\xb8\xad" "d"},
      {"combining mark after a full row",
       std::string(20, 'a') + "\xcc\x81" + std::string(18, 'b') + "\xe4\xb8\xad\xcc\x81\xcc\x82" "c\xcc\x81"},
      // Once a character set is designated, libvterm joins a mark to the
      // character that filled the row only where text that is not ASCII
      // came before it since the last control.
      {"combining mark after a full row, character set designated",
       "\x1b(B\xc3\xa9" + std::string(18, 'a') + "e\xcc\x81"},
      {"cursor moves", "\x1b[3;5Habc\x1b[Ad\x1b[2Be\x1b[3Cf\x1b[10Dg\x1b[15Gh\x1b[2di\x1b[;Hj\x1b[0;0fk\x1b[99;99Hl"
                       "\x1b[0Am\x1b[0Gn\x1b[0do"},
      {"moves where the cursor waits to wrap",
       std::string(20, 'a') + "\x1b[Cx" + std::string(19, 'b') + "\x1b[1;20Hy" + std::string(20, 'c') + "\x1b[Az"},
      {"erasing", "\x1b[32mabcdefghij\x1b[5G\x1b[K\r\n0123456789\x1b[5G\x1b[1K\r\nxxxxxxxxx\x1b[2K" +
                      std::string(60, 'y') + "\x1b[2;3H\x1b[J\x1b[1;1H\x1b[1J" + std::string(20, 'z') + "\x1b[Kw"},
      {"erasing a screen", "\x1b[31m" + std::string(70, 'e') + "\x1b[2Jafter\x1b[0J\x1b[3J"},
      {"tab and backspace", "abc\tdef\t\t\t\tX" + std::string(20, 'q') + "\b\bY\tZ\r\n\bA\tB\x1b[3g\tC\x1bH\r\tD"
                            "\x1b[1;5H\x1bH\x1b[5g\r\tE"},
  };
  constexpr int kCols = 20, kRows = 5;
  auto fed = [&](const std::string& input, size_t piece, bool direct_text) {
    Recorder rec;
    Options opts;
    opts.cols = kCols;
    opts.rows = kRows;
    opts.direct_text = direct_text;
    auto t = Terminal::New(std::move(opts));
    for (size_t i = 0; i < input.size(); i += piece) t->Write(std::string_view(input).substr(i, piece));
    return OwnScreen(*t);
  };
  for (const Case& c : cases) {
    if (c.screen_agrees) {
      EXPECT_EQ(fed(c.input, c.input.size(), false), LibvtermScreen(c.input, kCols, kRows)) << c.name;
    }
    for (size_t piece : {c.input.size(), size_t{3}, size_t{7}, size_t{11}}) {
      EXPECT_EQ(fed(c.input, piece, true), fed(c.input, piece, false))
          << c.name << ", written " << piece << " bytes at a time";
    }
  }
}

// The screen and cursor of a terminal of cols x rows, with text written
// directly or not, after use.
std::string ScreenAfter(uint16_t cols, uint16_t rows, bool direct_text, const std::function<void(Terminal&)>& use) {
  Options opts;
  opts.cols = cols;
  opts.rows = rows;
  opts.direct_text = direct_text;
  auto t = Terminal::New(std::move(opts));
  use(*t);
  return OwnScreen(*t) + " cursor " + std::to_string(t->CursorRow()) + "," + std::to_string(t->CursorCol());
}

// libvterm leaves its cursor off a narrow screen after C1 code points taken
// as text; the text after them was written past the row, or where the
// cursor was before them.
TEST(TerminalTest, TextAfterTheCursorLeftTheScreen) {
  const std::vector<std::string> inputs = {
      std::string("\0\0\xc2\x83\0\xc2\x83\x1b" "2]m", 11),
      // Line feeds inside a control sequence act before it, right after
      // the C1 text that left the cursor off the screen.
      "\xc2\x85\x1b[\n\n\nxy",
      "ab\xc2\x84\x1b[\nm",
  };
  for (const std::string& input : inputs) {
    for (uint16_t rows : {1, 4}) {
      auto write = [&](Terminal& t) { t.Write(input); };
      EXPECT_EQ(ScreenAfter(2, rows, true, write), ScreenAfter(2, rows, false, write))
          << testing::PrintToString(input) << " on 2x" << rows;
    }
  }
}

// Whether each row of scrollback, then of the screen, ran on into the
// next ("W") or not ("-"), as "HISTORY|SCREEN".
std::string Wraps(const Terminal& t) {
  std::string out;
  for (size_t i = 0; i < t.History().size(); ++i) out += t.History().at(i).wrapped ? "W" : "-";
  out += "|";
  for (int r = 0; r < t.Primary().rows(); ++r) out += t.Primary().row(r).wrapped ? "W" : "-";
  return out;
}

// A row is soft-wrapped only when text ran on from it; a line feed ends
// it, also one at the bottom row that scrolls as a wrap there does, and
// also where libvterm places the text (insert mode).
TEST(TerminalTest, SoftWrapsOnlyWhereTextRanOn) {
  struct Case {
    std::string name;
    uint16_t cols, rows;
    std::string input;
    std::string wraps;
  };
  const std::vector<Case> cases = {
      {"wraps at the bottom", 3, 2, "abcdefg", "W|W-"},
      {"a line feed", 3, 2, "abc\ndef", "-|W-"},
      {"a line feed at the bottom of one column", 1, 2, "Hs\n\x1b[3Hs", "W|--"},
      {"the same in insert mode", 1, 2, "\x1b[4hHs\n\x1b[3Hs", "W|--"},
      {"a line feed after a C1 code point taken as text", 2, 2, "\n]\xc2\x85\n\x85", "-|--"},
  };
  for (const Case& c : cases) {
    for (bool direct_text : {true, false}) {
      for (size_t piece : {c.input.size(), size_t{1}, size_t{3}}) {
        Options opts;
        opts.cols = c.cols;
        opts.rows = c.rows;
        opts.direct_text = direct_text;
        auto t = Terminal::New(std::move(opts));
        for (size_t i = 0; i < c.input.size(); i += piece) t->Write(std::string_view(c.input).substr(i, piece));
        EXPECT_EQ(Wraps(*t), c.wraps) << c.name << (direct_text ? ", direct" : ", through libvterm") << ", written "
                                      << piece << " bytes at a time";
      }
    }
  }
}

// libvterm still waits to wrap after a resize that leaves the cursor on
// the character that filled the row (one that removes rows moves the
// cursor, and ends the wait): text after it lands alike both ways.
TEST(TerminalTest, TextAfterAResizeLandsAsLibvtermPutsIt) {
  struct Case {
    std::string name;
    uint16_t cols, rows;
  };
  const std::vector<Case> cases = {
      {"same size", 20, 5}, {"wider", 30, 5}, {"narrower", 12, 5}, {"taller", 20, 8}, {"shorter", 20, 3},
  };
  const std::string before = "abc\r\n" + std::string(20, 'x');
  auto fed = [&](const Case& c, const std::string& after, bool direct_text) {
    return ScreenAfter(20, 5, direct_text, [&](Terminal& t) {
      t.Write(before);
      EXPECT_TRUE(t.Resize(c.cols, c.rows).ok());
      t.Write(after);
    });
  };
  for (const Case& c : cases) {
    for (const std::string& after : {std::string("yz"), std::string("\ryz"), std::string("\x1b[31myz\r\nw")}) {
      EXPECT_EQ(fed(c, after, true), fed(c, after, false)) << c.name << ", then " << testing::PrintToString(after);
    }
  }
}

// A scroll region to the last row set without a bottom (or from the first
// row) follows a resize, one whose bottom was given keeps it: line feeds
// written directly scroll the same rows as libvterm.
TEST(TerminalTest, ScrollRegionAcrossAResize) {
  const std::vector<std::string> regions = {"\x1b[3r",   "\x1b[3;r",  "\x1b[1;5r", "\x1b[2;5r",
                                            "\x1b[2;50r", "\x1b[1;50r", "\x1b[5r",   "\x1b[4;4r"};
  const std::vector<std::pair<uint16_t, uint16_t>> sizes = {{20, 9}, {20, 3}, {20, 4}, {8, 5}};
  const std::string after = "\x1b[30;1Ha\nb\nc\nd\ne\nf\ng\nh\ni\nj" + std::string(30, 'k') + "\x1b[2;1H\n\n\n\nl";
  for (const std::string& region : regions) {
    for (auto [cols, rows] : sizes) {
      auto fed = [&](bool direct_text) {
        return ScreenAfter(20, 5, direct_text, [&](Terminal& t) {
          t.Write("\x1b[5;1Hbottom" + region);
          EXPECT_TRUE(t.Resize(cols, rows).ok());
          t.Write(after);
        });
      };
      EXPECT_EQ(fed(true), fed(false)) << testing::PrintToString(region) << " then " << cols << "x" << rows;
    }
  }
}

// Rows of double size, as the program sees them: text wraps at half the
// width and the right half is lost; the size moves with the row, into
// scrollback too; a row scrolled in, one erased with the screen and every
// row of a fresh alternate screen is of normal size.
TEST(TerminalTest, LineSizes) {
  struct Case {
    std::string name;
    std::string output;
    std::vector<std::pair<std::string, LineSize>> rows;  // text and size of the first rows
    size_t history = 0;                                  // rows in scrollback
  };
  const std::string full = "0123456789";
  const std::vector<Case> cases = {
      {"wraps at half the width", "\x1b#6" + full, {{"01234", LineSize::kDoubleWidth}, {"56789", LineSize::kNormal}}},
      {"the right half is lost", full + "\x1b#3\r\n" + full + "\x1b#4",
       {{"01234", LineSize::kDoubleTop}, {"01234", LineSize::kDoubleBottom}}},
      {"no cursor past the half", "\x1b#6\x1b[1;9Hx\x1b[8Cy", {{"    y", LineSize::kDoubleWidth}, {"", LineSize::kNormal}}},
      {"an erase keeps to the half", "\x1b#6\x1b[41m\x1b[J\x1b[m\x1b#5", {{"", LineSize::kNormal}}},
      {"rows scrolled in are of normal size",
       "a\x1b#6\r\nb\x1b#3\r\nc\x1b#6\x1b[S\x1b[3;1H\n" + full,
       {{"c", LineSize::kDoubleWidth}, {"", LineSize::kNormal}, {full, LineSize::kNormal}},
       2},
      {"rows scrolled down keep their sizes", "\x1b#6a\x1b[T", {{"", LineSize::kNormal}, {"a", LineSize::kDoubleWidth}}},
      {"an erased screen is of normal size", "\x1b#6\x1b[2;1H\x1b#6\x1b[2J\x1b[H" + full,
       {{full, LineSize::kNormal}, {"", LineSize::kNormal}}},
      {"the alternate screen has its own sizes",
       "\x1b#6a\x1b[?1049h\x1b[2;1H\x1b#3b\x1b[H" + full + "\x1b[?1049l\x1b[2;1H" + full,
       {{"a", LineSize::kDoubleWidth}, {full, LineSize::kNormal}}},
      {"margins allowed make every row normal", "\x1b#6a\x1b[?69h\x1b#6\r" + full, {{full, LineSize::kNormal}}},
  };
  for (const Case& c : cases) {
    Recorder rec;
    Terminal t = rec.Make(10, 3);
    t.Write(c.output);
    for (size_t r = 0; r < c.rows.size(); ++r) {
      EXPECT_EQ(Text(t.Primary(), static_cast<int>(r)), c.rows[r].first) << c.name << " row " << r;
      EXPECT_EQ(t.Primary().row(static_cast<int>(r)).line_size, c.rows[r].second) << c.name << " row " << r;
    }
    const Row& first = t.Primary().row(0);
    for (int col = ShownColumns(first.line_size, 10); col < 10; ++col) {
      EXPECT_TRUE(t.Primary().At(0, col) == Cell{}) << c.name << " column " << col;
    }
    EXPECT_EQ(t.History().size(), c.history) << c.name;
  }
}

TEST(TerminalTest, LineSizesGoToScrollbackAndSurviveAResize) {
  Recorder rec;
  Terminal t = rec.Make(10, 3);
  t.Write("\x1b#6wide\r\n\x1b#3top\r\n\x1b#4bot\r\n");
  ASSERT_EQ(t.History().size(), 1u);
  EXPECT_EQ(t.History().at(0).line_size, LineSize::kDoubleWidth);
  EXPECT_EQ(t.Primary().row(0).line_size, LineSize::kDoubleTop);
  // A shrink drops the top row: the sizes go with the rows, and text
  // follows the size of the row it lands on.
  t.Write("\x1b[3;1H");
  ASSERT_TRUE(t.Resize(8, 2).ok());
  ASSERT_EQ(t.History().size(), 2u);
  EXPECT_EQ(t.History().at(1).line_size, LineSize::kDoubleTop);
  EXPECT_EQ(t.Primary().row(0).line_size, LineSize::kDoubleBottom);
  EXPECT_EQ(t.Primary().row(1).line_size, LineSize::kNormal);
  t.Write("\x1b[1;1H123456\x1b[2;1Habcdefgh");
  EXPECT_EQ(Text(t.Primary(), 0), "1234");
  EXPECT_EQ(Text(t.Primary(), 1), "abcdefgh");
}

}  // namespace
}  // namespace corvane::vt
