#include "core/internal/vt/terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

// libvterm keeps 16 parameters and writes past its array on more: the rest
// are dropped before it sees them, for the tracked modes too.
TEST(TerminalTest, ParametersPastSixteenAreDropped) {
  Recorder rec;
  Terminal t = rec.Make(20, 4);
  std::string zeros;
  for (int i = 0; i < 14; ++i) zeros += "0;";
  t.Write("\x1b[" + zeros + "1;3;4mx");
  EXPECT_EQ(t.Primary().At(0, 0).pen.attrs, kBold | kItalic);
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

}  // namespace
}  // namespace corvane::vt
