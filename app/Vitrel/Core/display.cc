/*
 * Tracks the viewport as an absolute line number, top_, and converts to viewport rows only when
 * asked. Update reconciles top_ and the selection with the terminal, and the row, cursor and match
 * queries then read the terminal live through short-lived Lines objects. TakeDamage calls Update
 * itself, shifts the stored frames by the distance top_ moved, checks each with Shows and
 * refreshes those that differ with Capture.
 */
#include "app/Vitrel/Core/display.h"

#include <algorithm>
#include <cstdlib>
#include <span>

namespace corvane::vitrel {

// painted_ starts without frames, so the first TakeDamage of a terminal with rows is a full one.
Display::Display(const vt::Terminal& term) : term_(term) {
  Lines lines(term);
  top_ = lines.ScreenTop();
  alternate_ = lines.Alternate();
}

void Display::Update() {
  Lines lines(term_);
  if (lines.Alternate() != alternate_) {
    alternate_ = lines.Alternate();
    // A scroll position on one screen means nothing on the other, so a switch returns to the
    // bottom.
    following_ = true;
  }
  if (following_) {
    top_ = lines.ScreenTop();
  } else {
    // Lines can leave history under a scrolled-back view: with top_ at 100 and First() now 140,
    // the view moves to 140. If that is already the bottom, following resumes.
    top_ = std::clamp(top_, lines.First(), lines.ScreenTop());
    following_ = top_ == lines.ScreenTop();
  }
  selection_.Follow(lines);
}

int64_t Display::Offset() const { return Lines(term_).ScreenTop() - top_; }

void Display::ScrollBy(int64_t rows) {
  Lines lines(term_);
  top_ = std::clamp(top_ + rows, lines.First(), lines.ScreenTop());
  following_ = top_ == lines.ScreenTop();
}

void Display::ScrollToBottom() {
  top_ = Lines(term_).ScreenTop();
  following_ = true;
}

void Display::Reveal(int64_t line) {
  Lines lines(term_);
  if (line < top_) {
    ScrollBy(line - top_);
  } else if (line >= top_ + lines.Rows()) {
    ScrollBy(line - (top_ + lines.Rows() - 1));
  }
}

vt::RowView Display::Row(int r) const {
  Lines lines(term_);
  // Clamped again because output since the last Update may have dropped the line at top_.
  int64_t line = std::clamp(top_, lines.First(), lines.ScreenTop()) + r;
  return lines.Row(line);
}

CursorState Display::Cursor() const {
  Lines lines(term_);
  const vt::Modes& modes = term_.TrackedModes();
  CursorState c;
  c.row = static_cast<int>(lines.ScreenTop() + term_.CursorRow() - top_);
  c.col = term_.CursorCol();
  c.visible = modes.Dec(25).value_or(true) && c.row >= 0 && c.row < lines.Rows();
  // DECSCUSR: 1 and 2 a block, 3 and 4 an underline, 5 and 6 a bar, odd
  // ones blinking; 0 the default, a block that blinks as the blink mode says.
  int shape = modes.cursor_shape;
  c.shape = shape >= 5 ? CursorShape::kBar : shape >= 3 ? CursorShape::kUnderline : CursorShape::kBlock;
  c.blink = shape == 0 ? modes.Dec(12).value_or(false) : shape % 2 == 1;
  return c;
}

Span Display::SelectionOn(int r) const {
  auto [from, to] = selection_.ColumnsOn(top_ + r, Cols());
  return Span{from, to};
}

std::vector<Span> Display::MatchesOn(int r, Span* selected) const {
  std::vector<Span> out;
  // Emptied before the early return, so the caller never reads an old span.
  if (selected != nullptr) *selected = Span{};
  if (search_ == nullptr || !search_->Active()) return out;
  int64_t line = top_ + r;
  int cols = Cols();
  std::optional<SearchMatch> chosen = search_->SelectedMatch();
  for (const SearchMatch& m : search_->MatchesIn(line, line + 1)) {
    if (m.last.line < line) continue;
    Span s{m.first.line == line ? m.first.col : 0, m.last.line == line ? m.last.col + 1 : cols};
    out.push_back(s);
    if (selected != nullptr && chosen && *chosen == m) *selected = s;
  }
  return out;
}

namespace {

// The first was.size() cells of row, blank past its end, are was.
bool SameCells(std::span<const vt::Cell> row, const std::vector<vt::Cell>& was) {
  // A row may hold fewer cells than the painted copy, which Capture pads to full width. An empty
  // was matches any row, so a frame must be captured before it is compared.
  size_t n = std::min(row.size(), was.size());
  if (!std::equal(row.begin(), row.begin() + static_cast<long>(n), was.begin())) return false;
  for (size_t c = n; c < was.size(); ++c) {
    if (!(was[c] == vt::Cell{})) return false;
  }
  return true;
}

// Rows without the cursor all get the same hidden state, so a moving cursor damages only the rows
// it leaves and enters.
CursorState OnRow(const CursorState& cursor, int r) {
  return cursor.visible && cursor.row == r ? cursor : CursorState{.visible = false};
}

}  // namespace

bool Display::Shows(const Frame& f, const Lines& lines, int r, const CursorState& cursor) const {
  vt::RowView row = lines.Row(top_ + r);
  if (!SameCells(row.cells, f.cells)) return false;
  // The same cells carry marks in the same columns.
  for (const vt::Mark& m : f.marks) {
    if (row.MarksAt(m.col) != m.chars) return false;
  }
  // The cursor state includes its row number, so a cursor that scrolled along with its line still
  // differs and is drawn again.
  if (!(OnRow(cursor, r) == f.cursor) || !(SelectionOn(r) == f.selection)) return false;
  Span selected;
  return MatchesOn(r, &selected) == f.matches && selected == f.selected;
}

void Display::Capture(const Lines& lines, int r, const CursorState& cursor, Frame* f) const {
  vt::RowView row = lines.Row(top_ + r);
  size_t cols = static_cast<size_t>(lines.Cols());
  size_t n = std::min(row.cells.size(), cols);
  f->cells.assign(row.cells.begin(), row.cells.begin() + static_cast<long>(n));
  // Pads with default cells, which SameCells counts as equal to cells the row lacks.
  f->cells.resize(cols);
  f->marks.clear();
  for (size_t c = 0; c < cols; ++c) {
    if (f->cells[c].combining()) {
      f->marks.push_back(vt::Mark{static_cast<uint16_t>(c), std::u32string(row.MarksAt(static_cast<int>(c)))});
    }
  }
  f->selection = SelectionOn(r);
  f->matches = MatchesOn(r, &f->selected);
  f->cursor = OnRow(cursor, r);
}

Damage Display::TakeDamage() {
  Update();
  Lines lines(term_);
  int rows = lines.Rows();
  Damage d;
  // Painted cells name pens by number: numbers given again mean all of it.
  d.full = static_cast<int>(painted_.size()) != rows || painted_cols_ != lines.Cols() ||
           painted_alternate_ != lines.Alternate() || painted_pens_ != term_.Pens().generation();
  int64_t moved = d.full ? 0 : top_ - painted_top_;
  // No painted row would still be in view, so there is nothing to shift.
  if (std::abs(moved) >= rows) {
    d.full = true;
    moved = 0;
  }
  d.moved = static_cast<int>(moved);

  // Output over a selected line ends the selection, before it is drawn.
  if (!d.full && !selection_.Empty()) {
    for (int r = 0; r < rows; ++r) {
      // The frames are not rotated yet, so p is where this line was painted. Lines that were out
      // of view then have no copy to compare and are skipped.
      int p = r + d.moved;
      if (p < 0 || p >= rows || !selection_.ColumnsOn(top_ + r, lines.Cols()).second) continue;
      if (!SameCells(lines.Row(top_ + r).cells, painted_[static_cast<size_t>(p)].cells)) {
        selection_.Clear();
        break;
      }
    }
  }

  // The painted rows move with their lines; those the move brings in are
  // drawn afresh.
  if (d.full) {
    painted_.resize(static_cast<size_t>(rows));
  } else if (d.moved > 0) {
    // With 5 rows and a move of 2, frame 2 becomes row 0; frames 0 and 1 land on rows 3 and 4,
    // where p is out of range and they are captured anew.
    std::rotate(painted_.begin(), painted_.begin() + d.moved, painted_.end());
  } else if (d.moved < 0) {
    std::rotate(painted_.begin(), painted_.end() + d.moved, painted_.end());
  }
  CursorState cursor = Cursor();
  for (int r = 0; r < rows; ++r) {
    int p = r + d.moved;
    Frame& f = painted_[static_cast<size_t>(r)];
    // d.full is tested first because frames added by a resize are still empty.
    if (!d.full && p >= 0 && p < rows && Shows(f, lines, r, cursor)) continue;
    Capture(lines, r, cursor, &f);
    d.rows.push_back(r);
  }
  // The next call takes this state as painted, so the caller must draw every row reported.
  painted_top_ = top_;
  painted_alternate_ = lines.Alternate();
  painted_cols_ = lines.Cols();
  painted_pens_ = term_.Pens().generation();
  return d;
}

}  // namespace corvane::vitrel
