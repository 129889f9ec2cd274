/*
 * Feeds text and escape sequences to a terminal and checks what a Display over it reports: damage,
 * viewport, cursor, selection and search matches. After feeding, each test calls Update or
 * TakeDamage before it reads the display, since that is where new output is taken in. TakeDamage
 * also starts the next span of damage, so the order of calls within a test decides what each check
 * sees.
 */
#include "app/Vitrel/Core/display.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/Vitrel/Core/terminal_fixture.h"

namespace corvane::vitrel {
namespace {

// Trailing blanks are cut so that expected strings need no padding to the full width; a blank row
// gives "".
std::string RowText(const Display& d, int r) {
  std::string s;
  AppendCells(d.Row(r), 0, d.Cols(), &s);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Each step acts, then a paint takes the damage.
TEST(DisplayTest, DamageSinceThePaintWithScrollsAsOneMove) {
  vt::Terminal term = MakeTerminal(10, 4);
  Display display(term);
  // The steps share one terminal and one display, so each starts from the state the one before
  // left. A positive moved means the content went up; rows are view rows to repaint after that
  // move.
  struct Step {
    std::string name;
    std::function<void()> act;
    bool full;
    int moved;
    std::vector<int> rows;
  };
  // The inner lambda copies s, because it runs in the loop below, long after out has returned.
  auto out = [&](std::string s) { return [&term, s] { Feed(term, s); }; };
  // Six lines in four rows scroll by 2. After l6 scrolls by 1, row 3 is new and row 2 is where the
  // cursor had been. The view goes back 2 and l7 adds one row below it, so the return moves 3 and
  // exposes rows 1 to 3. Five line feeds exceed the four rows, leaving nothing to move, hence
  // full.
  const std::vector<Step> steps = {
      {"the first paint", [] {}, true, 0, {0, 1, 2, 3}},
      {"nothing new", [] {}, false, 0, {}},
      {"rows written", out("l0\r\nl1\r\nl2\r\nl3\r\nl4\r\nl5"), false, 2, {0, 1, 2, 3}},
      {"a scroll of the screen", out("\r\nl6"), false, 1, {2, 3}},
      {"the same cells again", out("\rl6"), false, 0, {}},
      {"a colour change only", out("\r\x1b[31ml6\x1b[m"), false, 0, {3}},
      {"a letter with a mark", out("\re\xcc\x81" "6"), false, 0, {3}},
      {"another mark only", out("\re\xcc\x80" "6"), false, 0, {3}},
      {"scrolled back", [&] { display.ScrollBy(-2); }, false, -2, {0, 1}},
      {"output while scrolled back", out("\r\nl7"), false, 0, {}},
      {"back at the bottom", [&] { display.ScrollToBottom(); }, false, 3, {1, 2, 3}},
      {"more rows than the view", out("\r\na\r\nb\r\nc\r\nd\r\ne"), true, 0, {0, 1, 2, 3}},
      {"the alternate screen", out("\x1b[?1049h"), true, 0, {0, 1, 2, 3}},
      {"a resize", [&] { ASSERT_FALSE(term.Resize(12, 4)); }, true, 0, {0, 1, 2, 3}},
  };
  for (const Step& s : steps) {
    s.act();
    Damage d = display.TakeDamage();
    EXPECT_EQ(d.full, s.full) << s.name;
    EXPECT_EQ(d.moved, s.moved) << s.name;
    EXPECT_EQ(d.rows, s.rows) << s.name;
  }
}

TEST(DisplayTest, ViewportFollowsOrKeepsItsLines) {
  vt::Terminal term = MakeTerminal(10, 3, true, 1000);  // a few rows of history
  Display display(term);
  Feed(term, "a\r\nb\r\nc\r\nd\r\ne");
  // Five lines in three rows leave c, d and e in view.
  display.Update();
  EXPECT_EQ(display.Offset(), 0);
  EXPECT_EQ(RowText(display, 0), "c");

  display.ScrollBy(-1);
  EXPECT_EQ(RowText(display, 0), "b");
  EXPECT_FALSE(display.Cursor().visible);  // its row is below the view
  Feed(term, "\r\nf");
  display.Update();
  EXPECT_EQ(RowText(display, 0), "b") << "kept its place";
  // The offset counts rows up from the bottom: 1 from the scroll plus 1 for the line that came in.
  EXPECT_EQ(display.Offset(), 2);

  // Scrolling past the oldest line stops there.
  display.ScrollBy(-100);
  Lines lines(term);
  EXPECT_EQ(display.Top(), lines.First());
  // Output pushes the viewed lines out of history: the view stays at the oldest.
  for (int i = 0; i < 30; ++i) Feed(term, "\r\nx" + std::to_string(i));
  display.Update();
  // A new Lines is made because the first line has changed since the one above.
  EXPECT_EQ(display.Top(), Lines(term).First());

  // Going past the bottom stops at 0, which also makes the view follow output again.
  display.ScrollBy(1000);
  EXPECT_EQ(display.Offset(), 0);
  Feed(term, "\r\nlast");
  display.Update();
  EXPECT_EQ(RowText(display, 2), "last") << "following output again";

  // A line four above the top becomes the top row, so the offset is 4.
  display.Reveal(display.Top() - 4);
  EXPECT_EQ(display.Offset(), 4);
}

TEST(DisplayTest, CursorShapeVisibilityAndScreen) {
  struct Case {
    std::string input;
    CursorState want;
    bool alternate;
  };
  // The wanted state reads row, column, visible, shape, blinking. Positions count from 0 while the
  // sequences count from 1, so 2;3H gives row 1, column 2.
  const std::vector<Case> cases = {
      {"ab", {0, 2, true, CursorShape::kBlock, false}, false},
      {"ab\x1b[?12h", {0, 2, true, CursorShape::kBlock, true}, false},
      {"\x1b[2;3H\x1b[5 q", {1, 2, true, CursorShape::kBar, true}, false},
      {"\x1b[4 q", {0, 0, true, CursorShape::kUnderline, false}, false},
      {"\x1b[2 q\x1b[?25l", {0, 0, false, CursorShape::kBlock, false}, false},
      {"\x1b[?1049h\x1b[3;4H", {2, 3, true, CursorShape::kBlock, false}, true},
  };
  for (const Case& c : cases) {
    vt::Terminal term = MakeTerminal(10, 3);
    Display display(term);
    Feed(term, c.input);
    display.Update();
    EXPECT_EQ(display.Cursor(), c.want) << c.input;
    EXPECT_EQ(display.AlternateScreen(), c.alternate) << c.input;
  }
}

TEST(DisplayTest, SelectionFollowsItsTextAndEndsWhenWrittenOver) {
  vt::Terminal term = MakeTerminal(10, 3);
  Display display(term);
  Feed(term, "one\r\ntwo\r\nthree");
  display.selection().Begin(Lines(term), display.PointAt(1, 1), SelectionUnit::kWord);
  // Takes the damage of selecting, so that the next call reports what the output did.
  display.TakeDamage();
  Feed(term, "\r\nfour");
  Damage d = display.TakeDamage();
  EXPECT_EQ(d.moved, 1);
  EXPECT_EQ(display.selection().Text(Lines(term)), "two") << "scrolled up with its text";
  // Spans are half open: "two" fills columns 0 to 2.
  EXPECT_EQ(display.SelectionOn(0), (Span{0, 3}));

  Feed(term, "\x1b[1;1Hfive");  // over the selected row
  d = display.TakeDamage();
  EXPECT_TRUE(display.selection().Empty());
  EXPECT_EQ(d.rows, (std::vector<int>{0, 2}));  // the text and the cursor's old row

  // Output elsewhere leaves it.
  display.selection().Begin(Lines(term), display.PointAt(0, 0), SelectionUnit::kLine);
  display.TakeDamage();
  Feed(term, "\x1b[3;1Hsix");
  // The selection is checked after a paint, the same point at which the overwritten one had ended.
  display.TakeDamage();
  EXPECT_EQ(display.selection().Text(Lines(term)), "five");
}

TEST(DisplayTest, SearchMatchesAreHighlightedAndTheSelectedOneMarked) {
  vt::Terminal term = MakeTerminal(10, 3);
  Display display(term);
  Feed(term, "ab ab\r\nxyz\r\nb ab");
  Search search(nullptr);
  display.SetSearch(&search);
  // The upper-case query finds the lower-case text.
  search.Start(term, "AB");
  display.TakeDamage();
  Span selected;
  EXPECT_EQ(display.MatchesOn(0, &selected), (std::vector<Span>{{0, 2}, {3, 5}}));
  // No match is selected until Navigate, so the span stays empty.
  EXPECT_EQ(selected, Span{});
  EXPECT_EQ(display.MatchesOn(2, nullptr), (std::vector<Span>{{2, 4}}));

  ASSERT_TRUE(search.Navigate(term, true));  // the newest: on the last row
  Damage d = display.TakeDamage();
  // Row 0 keeps its highlights as they were, so it needs no repaint.
  EXPECT_EQ(d.rows, std::vector<int>{2});
  display.MatchesOn(2, &selected);
  EXPECT_EQ(selected, (Span{2, 4}));
  search.End();
  // Both rows that had highlights are repainted; "xyz" between them had none.
  EXPECT_EQ(display.TakeDamage().rows, (std::vector<int>{0, 2}));
}

}  // namespace
}  // namespace corvane::vitrel
