/*
 * Checks selections against a real vt::Terminal: text is fed in, Begin and Extend play the mouse,
 * and Text, Empty and Follow are compared with what a user should get. One test runs a table of
 * presses and drags over a fixed screen, another checks click counts. The last carries a single
 * Selection through scrolling, a switch of screens and shrinking, so its steps depend on the order
 * they stand in.
 */
#include "app/Vitrel/Core/selection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/Vitrel/Core/terminal_fixture.h"

namespace corvane::vitrel {
namespace {

// Ten columns:
//   0 echo 'hell+      a wrapped line
//   1 o world' d+
//   2 one
//   3 日本語 ét́é        wide characters, a combining mark, a full row
//   4 last line +      and explicit spaces after it, wrapped
//   5
const char kText[] =
    "echo 'hello world' done\r\n"
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e e\xcc\x81t\xc3\xa9\r\n"
    "last line   ";

TEST(SelectionTest, ByCellWordAndLine) {
  vt::Terminal term = MakeTerminal(10, 6);
  Feed(term, kText);
  Lines lines(term);
  struct Case {
    std::string name;
    Point at;
    SelectionUnit unit;
    // Empty means a press with no drag, so Extend is not called.
    std::optional<Point> to;
    std::string want;
  };
  // On row 3 the three wide characters take columns 0 to 5 and the blank column 6; the accented
  // word then fills 7 to 9, the combining mark sharing column 7 with its e. So {3, 3} is a right
  // half and {3, 8} is the t.
  const std::vector<Case> cases = {
      {"a word", {0, 1}, SelectionUnit::kWord, {}, "echo"},
      {"a word across a wrap", {0, 7}, SelectionUnit::kWord, {}, "hello"},
      {"a separator alone", {0, 5}, SelectionUnit::kWord, {}, "'"},
      {"blanks", {0, 4}, SelectionUnit::kWord, {}, " "},
      {"wide characters, from a right half", {3, 3}, SelectionUnit::kWord, {},
       "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
      {"a combining mark", {3, 8}, SelectionUnit::kWord, {}, "e\xcc\x81t\xc3\xa9"},
      {"a wrapped line whole", {1, 3}, SelectionUnit::kLine, {}, "echo 'hello world' done"},
      {"a line without its trailing spaces", {4, 2}, SelectionUnit::kLine, {}, "last line"},
      {"cells across a wrap", {0, 8}, SelectionUnit::kCell, Point{1, 2}, "llo w"},
      {"cells dragged backwards", {1, 2}, SelectionUnit::kCell, Point{0, 8}, "llo w"},
      {"halves of wide characters", {3, 1}, SelectionUnit::kCell, Point{3, 2}, "\xe6\x97\xa5\xe6\x9c\xac"},
      {"cells across a line break", {2, 1}, SelectionUnit::kCell, Point{3, 0}, "ne\n\xe6\x97\xa5"},
      {"cells past the text", {4, 5}, SelectionUnit::kCell, Point{5, 9}, "line"},
      {"words dragged to a word across a wrap", {0, 1}, SelectionUnit::kWord, Point{2, 1},
       "echo 'hello world' done"},
      {"lines dragged", {4, 0}, SelectionUnit::kLine, Point{3, 0}, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e e\xcc\x81t\xc3\xa9\nlast line"},
      {"a click alone", {2, 1}, SelectionUnit::kCell, {}, ""},
      {"outside the lines", {-5, 0}, SelectionUnit::kWord, {}, "echo"},
  };
  for (const Case& c : cases) {
    Selection sel;
    sel.Begin(lines, c.at, c.unit);
    if (c.to) sel.Extend(lines, *c.to);
    EXPECT_EQ(sel.Text(lines), c.want) << c.name;
    // Emptiness can be read off the wanted text because no case here selects only blanks that Text
    // would trim away.
    EXPECT_EQ(sel.Empty(), c.want.empty()) << c.name;
  }

  Selection all;
  all.SelectAll(lines);
  EXPECT_EQ(all.Text(lines), "echo 'hello world' done\n\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e e\xcc\x81t\xc3\xa9\nlast line");
}

TEST(SelectionTest, UnitByClicks) {
  const std::vector<std::pair<int, SelectionUnit>> cases = {
      {1, SelectionUnit::kCell}, {2, SelectionUnit::kWord}, {3, SelectionUnit::kLine}, {4, SelectionUnit::kCell},
      {0, SelectionUnit::kCell}};
  for (auto [clicks, unit] : cases) EXPECT_EQ(UnitForClicks(clicks), unit) << clicks;
}

TEST(SelectionTest, StaysOnItsTextIntoHistoryUntilItLeaves) {
  vt::Terminal term = MakeTerminal(10, 3, true, 600);
  // The first line fills all ten columns, with beta on 6 to 9, so the press at column 7 is inside
  // it.
  Feed(term, "alpha beta\r\ngamma");
  Selection sel;
  sel.Begin(Lines(term), {0, 7}, SelectionUnit::kWord);
  Feed(term, "\r\n1\r\n2\r\n3");
  EXPECT_FALSE(sel.Follow(Lines(term)));
  EXPECT_EQ(sel.Text(Lines(term)), "beta") << "in history now";
  for (int i = 0; i < 20; ++i) Feed(term, "\r\nmore");
  EXPECT_TRUE(sel.Follow(Lines(term)));
  EXPECT_TRUE(sel.Empty());

  // Follow has just cleared the selection, and it returns false for an empty one, so a new one is
  // needed before the screens switch.
  sel.SelectAll(Lines(term));
  Feed(term, "\x1b[?1049h");
  EXPECT_TRUE(sel.Follow(Lines(term))) << "the other screen";

  // A line selected at the bottom of a screen that then shrinks.
  Feed(term, "\x1b[?1049l\x1b[3;1Hbottom");
  sel.Begin(Lines(term), {Lines(term).End() - 1, 0}, SelectionUnit::kLine);
  ASSERT_EQ(sel.Text(Lines(term)), "bottom");
  // Resize returns an error, so false means that it succeeded.
  ASSERT_FALSE(term.Resize(10, 2));
  EXPECT_FALSE(sel.Follow(Lines(term))) << "the rows above went to history; its line kept its number";
  EXPECT_EQ(sel.Text(Lines(term)), "bottom");
  sel.Begin(Lines(term), {Lines(term).End() - 1, 0}, SelectionUnit::kCell);
  Feed(term, "\x1b[H\x1b[2J");
  ASSERT_FALSE(term.Resize(10, 1));
  // Begin by cell left the selection empty but anchored; Extend would fill it if the anchor's line
  // were still there.
  sel.Extend(Lines(term), {0, 0});
  EXPECT_TRUE(sel.Empty()) << "its anchor is gone";
}

}  // namespace
}  // namespace corvane::vitrel
