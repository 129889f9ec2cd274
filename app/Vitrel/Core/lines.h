// Lines: the rows a terminal shows, history and screen, under numbers that
// stay with their text as it scrolls, so that a viewport, a selection and
// search matches keep their place while output arrives.
//
//   Lines lines(term);
//   for (int64_t n = lines.First(); n < lines.End(); ++n) Use(lines.Row(n));
//
// On the primary screen the numbers run from the oldest row kept in
// history through the screen's last row; the screen's first row is number
// history.pushed(). The alternate screen has no history: its rows are
// numbered by how far it has scrolled. Numbers of the two screens are
// not comparable; a reader starts over when Alternate() changes.
//
// A view of the terminal at one moment: build a new one after the
// terminal was written to or resized.
#ifndef CORVANE_VITREL_CORE_LINES_H_
#define CORVANE_VITREL_CORE_LINES_H_

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "core/internal/vt/screen.h"
#include "core/internal/vt/terminal.h"

namespace corvane::vitrel {

// A cell by line number and column.
struct Point {
  int64_t line = 0;
  int col = 0;
  auto operator<=>(const Point&) const = default;
};

class Lines {
 public:
  explicit Lines(const vt::Terminal& term);

  bool Alternate() const { return alternate_; }
  int Cols() const { return screen_->cols(); }
  int Rows() const { return screen_->rows(); }
  // The oldest line, the screen's first line, and one past the last.
  int64_t First() const { return first_; }
  int64_t ScreenTop() const { return screen_top_; }
  int64_t End() const { return screen_top_ + screen_->rows(); }
  bool Has(int64_t line) const { return line >= first_ && line < End(); }

  // The row of a line in [First(), End()). History rows are trimmed of
  // trailing blank cells: cells past the view's size are blank.
  vt::RowView Row(int64_t line) const;
  // The character of a cell, kBlank past the row's kept cells.
  uint32_t Char(Point p) const;

  // The first line of the soft-wrapped line that `line` is part of, and
  // one past its last.
  int64_t LogicalStart(int64_t line) const;
  int64_t LogicalEnd(int64_t line) const;
  // Where the text of a line ends, as a column: the row's width for a row
  // that wraps (less a last cell left blank because a wide character did
  // not fit), else just after the last cell that is not a blank or space.
  int TextEnd(int64_t line) const { return TextEnd(Row(line)); }
  // The same for a row already read.
  int TextEnd(vt::RowView row) const;

 private:
  const vt::Screen* screen_;
  const vt::Scrollback* history_;  // null on the alternate screen
  bool alternate_;
  int64_t first_;
  int64_t screen_top_;
};

// Appends the text of cells [from, to) of row as UTF-8: a blank as a
// space, the right half of a wide character as nothing, combining
// characters after their cell's character. When starts is not null, the
// offset in *out at which each cell's text begins is appended to it (one
// entry per cell, a wide character's right half at its end).
void AppendCells(vt::RowView row, int from, int to, std::string* out, std::vector<uint32_t>* starts = nullptr);

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_LINES_H_
