/*
 * Checks line numbering, soft-wrap flags and the conversion of cells to text by feeding escape
 * sequences to small terminals and reading them back through Lines. The wrap cases compare a
 * rendering of all the lines, while the other tests call Row, TextEnd and AppendCells directly. A
 * Lines is built only after the feeding it is meant to see.
 */
#include "app/Vitrel/Core/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Vitrel/Core/terminal_fixture.h"

namespace corvane::vitrel {
namespace {

// The soft-wrap flag, on both of the terminal's text paths and with the
// output split anywhere, as it stays through scrolls into history.
TEST(LinesTest, SoftWrapFlag) {
  struct Case {
    std::string name;
    std::string input;
    // Rows are separated by |, a + ends a row that wraps, and empty rows at the end are not
    // written, so an erased screen is "".
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a long line", "abcdefgh", "abcde+|fgh"},
      {"a full row and a line break", "abcde\r\nxy", "abcde|xy"},
      {"a full row, then the cursor moved", "abcde\x1b[3;1Hxy", "abcde||xy"},
      {"a full row, then a line feed at the bottom", "\x1b[3;1Habcde\nfg", "||abcde||fg"},
      {"into history", "aaaaabbbbbcccccdd", "aaaaa+|bbbbb+|ccccc+|dd"},
      {"lines after a wrapped one in history", "aaaaabb\r\ncc\r\ndd\r\nee", "aaaaa+|bb|cc|dd|ee"},
      {"the end of the row erased", "abcdefgh\x1b[1;3H\x1b[K", "ab|fgh"},
      {"its start erased", "abcdefgh\x1b[1;3H\x1b[1K", "   de+|fgh"},
      {"the screen erased", "abcdefgh\x1b[2J", ""},
      {"a wide character that does not fit", "abcd\xe6\x97\xa5x", "abcd+|\xe6\x97\xa5x"},
      {"text through the slow path", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9+|\xc3\xa9\xc3\xa9"},
      {"fast text, then slow", "abcde\xe6\x97\xa5x", "abcde+|\xe6\x97\xa5x"},
      {"inside a scroll region", "\x1b[2;3r\x1b[2;1Haaaaabbbbbcc", "|bbbbb+|cc"},
      {"the alternate screen", "xy\x1b[?1049h\x1b[Habcdefg", "abcde+|fg"},
      {"without autowrap", "\x1b[?7labcdefgh", "abcdh"},
  };
  for (const Case& c : cases) {
    for (bool direct : {true, false}) {
      for (size_t piece : {size_t{0}, size_t{1}, size_t{4}}) {
        // A fresh terminal for each run, so no modes, history or cursor position carry over
        // between cases.
        vt::Terminal term = MakeTerminal(5, 3, direct);
        Feed(term, c.input, piece);
        EXPECT_EQ(LinesText(term), c.want) << c.name << (direct ? ", direct" : ", through libvterm")
                                           << ", pieces of " << piece;
      }
    }
  }
}

TEST(LinesTest, NumbersStayWithTheirText) {
  // Three screen rows for eight lines of text, so the last five line feeds each push a row into
  // history.
  vt::Terminal term = MakeTerminal(10, 3, true, 200);  // room for a few rows of history
  Feed(term, "one\r\ntwo\r\nthree");
  Lines before(term);
  EXPECT_EQ(before.First(), 0);
  EXPECT_EQ(before.ScreenTop(), 0);
  Feed(term, "\r\nfour\r\nfive\r\nsix\r\nseven\r\neight");
  Lines after(term);
  EXPECT_EQ(after.ScreenTop(), 5);
  std::string first;
  AppendCells(after.Row(after.First()), 0, after.TextEnd(after.First()), &first);
  // History lost the oldest rows; the rest keep their numbers.
  EXPECT_GT(after.First(), 0);
  // Indexed by line number: nothing wraps at this width, so line n still holds the n-th word,
  // counted from 0.
  const char* names[] = {"one", "two", "three", "four", "five", "six", "seven", "eight"};
  EXPECT_EQ(first, names[after.First()]);
  std::string top;
  AppendCells(after.Row(5), 0, after.TextEnd(5), &top);
  EXPECT_EQ(top, "six");
}

TEST(LinesTest, CellsAsText) {
  vt::Terminal term = MakeTerminal(12, 2);
  // A wide character, a combining mark, blanks and an explicit space.
  Feed(term, "\xe6\x97\xa5" "e\xcc\x81" "\x1b[6G" "x \x1b[m");
  Lines lines(term);
  std::string text;
  std::vector<uint32_t> starts;
  AppendCells(lines.Row(0), 0, 8, &text, &starts);
  EXPECT_EQ(text, "\xe6\x97\xa5" "e\xcc\x81" "  x  ");
  // The wide character takes bytes 0 to 2 and its right half adds nothing, so columns 1 and 2 both
  // start at 3. The e and its two-byte mark fill 3 to 5, and from column 3 on each cell is one
  // byte.
  EXPECT_EQ(starts, (std::vector<uint32_t>{0, 3, 3, 6, 7, 8, 9, 10}));
  EXPECT_EQ(lines.TextEnd(0), 6);  // the trailing space goes
}

}  // namespace
}  // namespace corvane::vitrel
