#include "core/internal/vt/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::vt {
namespace {

constexpr int kCols = 40;

PenTable& Pens() {
  static PenTable pens;
  return pens;
}

// Row n of a stream: a length that varies from blank to the full width,
// characters and a colour from n, and on every seventh row a combining
// mark.
Row Numbered(int n) {
  Row row;
  row.cells.assign(kCols, Cell{});
  int used = (n * 13) % (kCols + 1);
  for (int c = 0; c < used; ++c) {
    row.cells[c] = Cell::Make(U'a' + static_cast<char32_t>((n + c) % 26),
                              Pens().Intern(Pen{Color::Indexed(static_cast<uint8_t>(n % 256)), {}, {}, 0}));
  }
  if (used > 2 && n % 7 == 0) {
    row.cells[1].bits |= Cell::kCombiningBit;
    row.SetMarks(1, std::u32string(1, U'\u0301' + static_cast<char32_t>(n % 5)));
  }
  return row;
}

// What row n keeps: its cells up to the last one used, and its marks.
std::string Describe(RowView row) {
  std::string out;
  for (size_t c = 0; c < row.cells.size(); ++c) {
    const Cell& cell = row.cells[c];
    const Pen& pen = row.PenOf(cell);
    out += std::to_string(cell.ch) + "/" + std::to_string(pen.fg.r) + "/" + std::to_string(pen.attrs) + "/" +
           std::to_string(cell.bits >> 30);
    for (char32_t m : row.MarksAt(static_cast<int>(c))) out += "+" + std::to_string(m);
    out += " ";
  }
  return out;
}

// The kept text of a row, described as its cells are: a letter kept is
// itself, a combining cell 0.
std::string DescribeText(RowView row) {
  std::string out;
  for (size_t c = 0; c < row.cells.size(); ++c) {
    const Pen& pen = row.PenOf(row.cells[c]);
    out += std::to_string(static_cast<unsigned char>(row.text[c])) + "/" + std::to_string(pen.fg.r) + "/" +
           std::to_string(pen.attrs) + "/" + std::to_string(row.cells[c].bits >> 30);
    for (char32_t m : row.MarksAt(static_cast<int>(c))) out += "+" + std::to_string(m);
    out += " ";
  }
  return out;
}

std::string WantText(RowView row) {
  std::string out;
  for (size_t c = 0; c < row.cells.size(); ++c) {
    unsigned ch = row.cells[c].combining() ? 0 : row.cells[c].ch;
    const Pen& pen = row.PenOf(row.cells[c]);
    out += std::to_string(ch) + "/" + std::to_string(pen.fg.r) + "/" + std::to_string(pen.attrs) + "/" +
           std::to_string(row.cells[c].bits >> 30);
    for (char32_t m : row.MarksAt(static_cast<int>(c))) out += "+" + std::to_string(m);
    out += " ";
  }
  return out;
}

TEST(ScrollbackTest, RingKeepsTheNewestRowsExactAcrossWraps) {
  // Limits from a few rows to many, so that the cells wrap around their
  // buffer at every place in a row and the oldest rows go in every order;
  // with the text kept, each byte stays beside its cell.
  for (bool keep_text : {false, true})
  for (size_t limit : {900u, 2'000u, 5'003u, 64'000u}) {
    Scrollback sb(&Pens(), limit, keep_text);
    std::vector<std::string> texts;
    std::vector<std::string> want;
    for (int n = 0; n < 3000; ++n) {
      Row row = Numbered(n);
      sb.Push(row);
      RowView pushed(std::span<const Cell>(row.cells.data(), row.UsedCells()), row.marks, LineSize::kNormal, &Pens());
      want.push_back(Describe(pushed));
      texts.push_back(WantText(pushed));
      ASSERT_LE(sb.bytes(), limit) << "limit " << limit << " row " << n;
      ASSERT_GT(sb.size(), 0u) << "limit " << limit << " row " << n;
      if (n % 97 != 0 && n != 2999) continue;
      // The kept rows are the newest ones, in order, cell for cell.
      size_t first = want.size() - sb.size();
      for (size_t i = 0; i < sb.size(); ++i) {
        ASSERT_EQ(Describe(sb.at(i)), want[first + i]) << "limit " << limit << " row " << n << " kept " << i;
        ASSERT_EQ(sb.at(i).text.size(), keep_text ? sb.at(i).cells.size() : 0u);
        if (keep_text) ASSERT_EQ(DescribeText(sb.at(i)), texts[first + i]) << "limit " << limit << " row " << n;
      }
    }
    // Space lost to wrapping costs at most a few rows.
    EXPECT_GE(sb.bytes() + 3 * (kCols * (sizeof(Cell) + 1) + 64), limit) << "limit " << limit;
  }
}

// What the kept text holds for each kind of cell.
TEST(ScrollbackTest, KeptTextHoldsPlainASCIIAlone) {
  Row row;
  auto plain = [](uint32_t ch, uint32_t flags = 0) { return Cell::Make(ch, 0, flags); };
  row.cells = {plain(U'a'),      plain(U'Z'),          plain(kBlank),    plain(U' '),
               plain(U'~'),      plain(0x7f),          plain(0x1b),      plain(U'\u00e9'),
               plain(U'\u65e5', Cell::kWideBit), plain(kWideTail), plain(U'e', Cell::kCombiningBit),
               Cell::Make(U'!', Pens().Intern(Pen{Color::Indexed(1), {}, {}, kBold}))};
  row.SetMarks(10, U"\u0301");
  Scrollback sb(&Pens(), 1 << 20, true);
  sb.Push(row);
  ASSERT_EQ(sb.size(), 1u);
  EXPECT_EQ(std::string(sb.at(0).text.begin(), sb.at(0).text.end()), std::string("aZ  ~\0\0\0\0\0\0!", 12));
}

TEST(ScrollbackTest, RowLargerThanTheLimitIsNotKept) {
  Scrollback sb(&Pens(), 1000);
  for (int n = 1; n <= 3; ++n) sb.Push(Numbered(n));
  size_t kept = sb.size();
  Row wide;
  wide.cells.assign(200, Cell{U'x', 0});
  sb.Push(wide);
  EXPECT_EQ(sb.size(), kept);
  sb.Push(Numbered(4));
  ASSERT_GT(sb.size(), 0u);
  EXPECT_EQ(sb.at(sb.size() - 1).cells.size(), static_cast<size_t>(Numbered(4).UsedCells()));
}

// A run of ASCII goes in sixteen cells at a time and its tail again over
// the cells before it: every length at every column, over a row of
// two-column characters whose halves at the run's ends must be blanked,
// lands as Put puts it one character at a time.
TEST(ScreenTest, PutAsciiLandsAsPutAtEveryLengthAndColumn) {
  PenId pen = Pens().Intern(Pen{Color::Indexed(3), {}, {}, kItalic});
  PenId wide_pen = Pens().Intern(Pen{{}, Color::Indexed(4), {}, 0});
  std::string text;
  for (int i = 0; i < kCols; ++i) text.push_back(static_cast<char>('!' + i * 7 % 94));
  for (int c = 0; c < kCols; ++c) {
    for (int n = 1; c + n <= kCols; ++n) {
      Screen got(1, kCols, &Pens());
      Screen want(1, kCols, &Pens());
      const uint32_t wide[2] = {U'\u65e5', 0};
      for (int w = 1; w + 1 < kCols; w += 2) {
        got.Put(0, w, wide, 2, wide_pen);
        want.Put(0, w, wide, 2, wide_pen);
      }
      got.PutAscii(0, c, std::string_view(text).substr(0, n), pen);
      for (int i = 0; i < n; ++i) {
        const uint32_t ch[2] = {static_cast<uint8_t>(text[i]), 0};
        want.Put(0, c + i, ch, 1, pen);
      }
      // Blank cells past the last one used may be revealed or not.
      auto used = [](RowView v) {
        v.cells = v.cells.first(static_cast<size_t>(v.UsedCells()));
        return Describe(v);
      };
      ASSERT_EQ(used(got.View(0)), used(want.View(0))) << "column " << c << " length " << n;
    }
  }
}

}  // namespace
}  // namespace corvane::vt
