/*
 * Turns presses and drags on a terminal grid into an ordered range of cells, and that range into
 * text. Begin fixes an anchor (a cell, a word or a line), and each Extend rebuilds the range from
 * that anchor and the unit under the pointer, so Begin has to come first. Both hand their ends to
 * Set, which orders them and widens them to whole wide characters. Text and Follow check the
 * stored line numbers and screen against the lines passed in, since those may have changed since
 * the selection was made.
 */
#include "app/Vitrel/Core/selection.h"

#include <algorithm>

namespace corvane::vitrel {
namespace {

enum Class { kBlankClass, kSeparatorClass, kWordClass };

Class ClassOf(uint32_t ch) {
  if (ch == vt::kBlank || ch == ' ' || ch == '\t') return kBlankClass;
  static constexpr std::u32string_view kSeparators = U"'\"`|:;,()[]{}<>\u2502";
  if (kSeparators.find(static_cast<char32_t>(ch)) != std::u32string_view::npos) return kSeparatorClass;
  return kWordClass;
}

// The cell a point names, moved off the right half of a wide character.
Point Head(const Lines& lines, Point p) {
  if (p.col > 0 && lines.Char(p) == vt::kWideTail) --p.col;
  return p;
}

// The last cell of the character at p: its right half when it is wide.
Point Tail(const Lines& lines, Point p) {
  if (p.col + 1 < lines.Cols() && lines.Char({p.line, p.col + 1}) == vt::kWideTail) ++p.col;
  return p;
}

// A point above or below the lines goes to the very first or last cell whatever its column; only a
// point on an existing line keeps its own column, cut to the width.
Point Clamp(const Lines& lines, Point p) {
  if (p.line < lines.First()) return {lines.First(), 0};
  if (p.line >= lines.End()) return {lines.End() - 1, lines.Cols() - 1};
  p.col = std::clamp(p.col, 0, lines.Cols() - 1);
  return p;
}

// The cell before or after p, across soft wraps only; false at a line's end.
bool Step(const Lines& lines, Point* p, int dir) {
  if (dir < 0) {
    if (p->col > 0) {
      --p->col;
      return true;
    }
    // Crossing back lands on the last text cell of the row above, not on its last column, so cells
    // past its text are not stepped on.
    if (p->line > lines.First() && lines.Row(p->line - 1).wrapped) {
      *p = {p->line - 1, lines.TextEnd(p->line - 1) - 1};
      return true;
    }
    return false;
  }
  int end = lines.Row(p->line).wrapped ? lines.TextEnd(p->line) : lines.Cols();
  if (p->col + 1 < end) {
    ++p->col;
    return true;
  }
  if (lines.Row(p->line).wrapped && p->line + 1 < lines.End()) {
    *p = {p->line + 1, 0};
    return true;
  }
  return false;
}

// Going left, Step reaches a wide character's right half first, so the class has to be read from
// its left half.
uint32_t HeadChar(const Lines& lines, Point p) { return lines.Char(Head(lines, p)); }

std::pair<Point, Point> WordAt(const Lines& lines, Point at) {
  at = Head(lines, at);
  Class cls = ClassOf(lines.Char(at));
  Point first = at, last = Tail(lines, at);
  if (cls == kSeparatorClass) return {first, last};
  Point p = first;
  while (Step(lines, &p, -1) && ClassOf(HeadChar(lines, p)) == cls) first = Head(lines, p);
  p = last;
  while (Step(lines, &p, 1)) {
    uint32_t ch = lines.Char(p);
    // A right half belongs to the character just accepted, so it extends the word without a class
    // test of its own.
    if (ch != vt::kWideTail && ClassOf(ch) != cls) break;
    last = p;
  }
  return {first, last};
}

std::pair<Point, Point> LineAt(const Lines& lines, Point at) {
  return {{lines.LogicalStart(at.line), 0}, {lines.LogicalEnd(at.line) - 1, lines.Cols() - 1}};
}

}  // namespace

SelectionUnit UnitForClicks(int clicks) {
  // Counts below one are taken as one; 5 clicks give (5 - 1) % 3 = 1, a word.
  switch ((std::max(clicks, 1) - 1) % 3) {
    case 1: return SelectionUnit::kWord;
    case 2: return SelectionUnit::kLine;
    default: return SelectionUnit::kCell;
  }
}

void Selection::Set(const Lines& lines, Point a, Point b) {
  // Ordering comes before widening, as Head must move the earlier end and Tail the later: a drag
  // from column 1 to 2 over two wide characters covers 0 to 3.
  if (b < a) std::swap(a, b);
  start_ = Head(lines, a);
  last_ = Tail(lines, b);
  active_ = true;
  alternate_ = lines.Alternate();
}

void Selection::Begin(const Lines& lines, Point at, SelectionUnit unit) {
  at = Clamp(lines, at);
  unit_ = unit;
  std::pair<Point, Point> range{at, at};
  if (unit == SelectionUnit::kWord) range = WordAt(lines, at);
  if (unit == SelectionUnit::kLine) range = LineAt(lines, at);
  anchor_first_ = range.first;
  anchor_last_ = range.second;
  active_ = false;
  if (unit != SelectionUnit::kCell) Set(lines, anchor_first_, anchor_last_);
}

void Selection::Extend(const Lines& lines, Point to) {
  // A word or line anchor can span several rows, so both of its ends must still exist.
  if (!lines.Has(anchor_first_.line) || !lines.Has(anchor_last_.line)) {
    active_ = false;
    return;
  }
  to = Clamp(lines, to);
  std::pair<Point, Point> range{to, to};
  if (unit_ == SelectionUnit::kWord) range = WordAt(lines, to);
  if (unit_ == SelectionUnit::kLine) range = LineAt(lines, to);
  // Dragging back keeps the anchor's far end, so the unit first pressed stays selected in either
  // direction.
  if (range.first < anchor_first_) {
    Set(lines, range.first, anchor_last_);
  } else {
    Set(lines, anchor_first_, std::max(range.second, anchor_last_));
  }
}

void Selection::SelectAll(const Lines& lines) {
  int64_t last = lines.End() - 1;
  while (last > lines.First() && lines.Row(last).UsedCells() == 0) --last;
  unit_ = SelectionUnit::kCell;
  anchor_first_ = anchor_last_ = {lines.First(), 0};
  Set(lines, {lines.First(), 0}, {last, lines.Cols() - 1});
}

std::pair<int, int> Selection::ColumnsOn(int64_t line, int cols) const {
  if (!active_ || line < start_.line || line > last_.line) return {0, 0};
  int from = line == start_.line ? start_.col : 0;
  int to = line == last_.line ? last_.col + 1 : cols;
  // A start column beyond a width that has since shrunk would put the end before it: start 9 with
  // 5 columns gives {9, 9}, an empty span.
  return {from, std::max(from, to)};
}

std::string Selection::Text(const Lines& lines) const {
  std::string out;
  if (!active_ || lines.Alternate() != alternate_) return out;
  for (int64_t line = std::max(start_.line, lines.First()); line <= last_.line && line < lines.End(); ++line) {
    auto [from, to] = ColumnsOn(line, lines.Cols());
    bool joins = lines.Row(line).wrapped && line < last_.line;
    // Blanks are trimmed only where the range reaches the end of the row's text; a blank picked in
    // mid-row is kept.
    bool to_end = to >= lines.TextEnd(line);
    to = std::min(to, lines.TextEnd(line));
    if (from < to) AppendCells(lines.Row(line), from, to, &out);
    if (joins) continue;
    // Blanks before a line's end, also those a wrap carried.
    while (to_end && !out.empty() && out.back() == ' ') out.pop_back();
    if (line < last_.line) out.push_back('\n');
  }
  return out;
}

bool Selection::Follow(const Lines& lines) {
  if (!active_) return false;
  if (lines.Alternate() == alternate_ && lines.Has(start_.line) && lines.Has(last_.line)) return false;
  active_ = false;
  return true;
}

}  // namespace corvane::vitrel
