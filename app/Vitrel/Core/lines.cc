/*
 * Puts history and screen rows under one run of numbers and answers questions about the text on
 * them. The constructor picks the screen and fixes the two boundaries; Row uses them to find a
 * number's row, and the other methods read rows through it. AppendCells needs no Lines and turns a
 * row's cells into UTF-8.
 */
#include "app/Vitrel/Core/lines.h"

#include "core/internal/strfmt/utf8.h"

namespace corvane::vitrel {

Lines::Lines(const vt::Terminal& term) {
  const vt::Screen* alt = term.Alternate();
  alternate_ = alt != nullptr;
  if (alternate_) {
    screen_ = alt;
    history_ = nullptr;
    screen_top_ = alt->scrolled();
    first_ = screen_top_;
  } else {
    screen_ = &term.Primary();
    history_ = &term.History();
    screen_top_ = static_cast<int64_t>(history_->pushed());
    first_ = screen_top_ - static_cast<int64_t>(history_->size());
  }
}

vt::RowView Lines::Row(int64_t line) const {
  // The range is not checked here. On the alternate screen first_ equals screen_top_, so a line in
  // range never reaches the null history_.
  if (line >= screen_top_) return screen_->View(static_cast<int>(line - screen_top_));
  return history_->at(static_cast<size_t>(line - first_));
}

uint32_t Lines::Char(Point p) const {
  vt::RowView row = Row(p.line);
  if (p.col < 0 || static_cast<size_t>(p.col) >= row.cells.size()) return vt::kBlank;
  return row.cells[static_cast<size_t>(p.col)].ch;
}

// A row's flag says that the next row continues it, so the way up tests the row above, and the way
// down in LogicalEnd the row itself.
int64_t Lines::LogicalStart(int64_t line) const {
  while (line > first_ && Row(line - 1).wrapped) --line;
  return line;
}

int64_t Lines::LogicalEnd(int64_t line) const {
  while (line + 1 < End() && Row(line).wrapped) ++line;
  return line + 1;
}

int Lines::TextEnd(vt::RowView row) const {
  auto kept = static_cast<int>(row.cells.size());
  if (row.wrapped) {
    // Only a wide character that did not fit leaves a wrapped row's last
    // cell as it was erased.
    int end = Cols();
    // Testing kept first also keeps the index inside a trimmed row.
    if (kept < end || row.cells[static_cast<size_t>(end - 1)].ch == vt::kBlank) --end;
    return end;
  }
  int end = kept;
  while (end > 0) {
    uint32_t ch = row.cells[static_cast<size_t>(end - 1)].ch;
    if (ch != vt::kBlank && ch != ' ') break;
    --end;
  }
  return end;
}

void AppendCells(vt::RowView row, int from, int to, std::string* out, std::vector<uint32_t>* starts) {
  auto kept = static_cast<int>(row.cells.size());
  for (int c = from; c < to; ++c) {
    // Recorded before the cell is looked at, so that cells which add no text get their entry too.
    if (starts != nullptr) starts->push_back(static_cast<uint32_t>(out->size()));
    if (c >= kept) {
      out->push_back(' ');
      continue;
    }
    const vt::Cell& cell = row.cells[static_cast<size_t>(c)];
    if (cell.ch == vt::kWideTail) continue;
    if (cell.ch == vt::kBlank) {
      out->push_back(' ');
      continue;
    }
    if (cell.ch < 0x80) {
      out->push_back(static_cast<char>(cell.ch));
    } else {
      strfmt::AppendRune(*out, static_cast<char32_t>(cell.ch));
    }
    if (cell.combining()) {
      for (char32_t mark : row.MarksAt(c)) strfmt::AppendRune(*out, mark);
    }
  }
}

}  // namespace corvane::vitrel
