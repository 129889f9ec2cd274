#include "core/internal/vt/screen.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/internal/vt/width.h"

namespace corvane::vt {
namespace {

// A blank cell with the default pen: every bit zero.
uint64_t Bits(const Cell& cell) {
  uint64_t w;
  std::memcpy(&w, &cell, sizeof w);
  return w;
}

bool IsEmpty(const Cell& cell) { return Bits(cell) == 0; }

// The byte of kept text (RowView::text) of a cell that is not flagged
// combining, without branches: it runs for every cell that goes to
// history.
char TextByte(uint32_t ch) {
  char b = ch - 0x20u < 0x5fu ? static_cast<char>(ch) : 0;
  return ch == kBlank ? ' ' : b;
}

// Copies cells to history. Its rows are written once and seldom read, so
// with SSE2 they are streamed past the caches: storing them normally
// first reads each line of the ring they go to, and pushes the screen out
// of the caches for cells no one reads soon. Terminal::Impl fences after
// each batch (Scrollback::Fence).
void KeepCells(Cell* to, const Cell* from, size_t n) {
#if defined(__SSE2__)
  static_assert(sizeof(Cell) == sizeof(long long));
  auto one = [to, from](size_t i) {
    long long word;
    std::memcpy(&word, from + i, sizeof word);
    _mm_stream_si64(reinterpret_cast<long long*>(to + i), word);
  };
  auto two = [to, from](size_t i) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  };
  size_t i = 0;
  // Stores of two cells need 16-byte alignment: a cell alone before them.
  if (n > 0 && (reinterpret_cast<uintptr_t>(to) & 15) != 0) one(i++);
  for (; i + 8 <= n; i += 8) {
    two(i);
    two(i + 2);
    two(i + 4);
    two(i + 6);
  }
  for (; i + 2 <= n; i += 2) two(i);
  if (i < n) one(i);
#else
  if (n > 0) std::memcpy(static_cast<void*>(to), from, n * sizeof(Cell));
#endif
}

}  // namespace

void MarkPens(std::span<const Cell> cells, std::vector<bool>* live) {
  std::vector<bool>& l = *live;
  for (const Cell& cell : cells) l[cell.pen()] = true;
}

void RemapPens(std::span<Cell> cells, const std::vector<PenId>& map) {
  for (Cell& cell : cells) cell.bits = map[cell.pen()] | (cell.bits & ~Cell::kPenMask);
}

void Screen::RepairWide(Row& row) const {
  Cell* cells = row.cells.data();
  int n = static_cast<int>(row.cells.size());
  for (int c = 0; c < n; ++c) {
    if (cells[c].wide()) {
      if (c + 1 < n && cells[c + 1].ch == kWideTail) {
        ++c;
      } else {
        cells[c] = BlankFor(cells[c]);
      }
    } else if (cells[c].ch == kWideTail) {
      cells[c] = BlankFor(cells[c]);
    }
  }
}

std::u32string_view RowView::MarksAt(int col) const {
  for (const Mark& m : marks) {
    if (m.col == col) return m.chars;
  }
  return {};
}

int RowView::UsedCells() const {
  int n = static_cast<int>(cells.size());
  // Most rows end in many empty cells: four at a time first.
  const Cell* c = cells.data();
  while (n >= 4 && (Bits(c[n - 1]) | Bits(c[n - 2]) | Bits(c[n - 3]) | Bits(c[n - 4])) == 0) n -= 4;
  while (n > 0 && IsEmpty(c[n - 1])) --n;
  return n;
}

void Row::SetMarks(int col, std::u32string_view chars) {
  for (Mark& m : marks) {
    if (m.col == col) {
      m.chars.assign(chars);
      return;
    }
  }
  marks.push_back(Mark{static_cast<uint16_t>(col), std::u32string(chars)});
}

size_t Scrollback::Cost(size_t cells, const std::vector<Mark>& marks) const {
  size_t cost = sizeof(Line) + cells * (sizeof(Cell) + (keep_text_ ? 1 : 0));
  for (const Mark& m : marks) cost += sizeof(Mark) + m.chars.capacity() * sizeof(char32_t);
  return cost;
}

void Scrollback::DropOldest() {
  Line& line = lines_[first_];
  bytes_ -= Cost(line.size, line.marks);
  size_t start = line.start;
  line.marks.clear();
  first_ = Slot(1);
  if (--count_ == 0) {
    write_ = 0;
    wrapped_ = false;
  } else if (lines_[first_].start < start) {
    wrapped_ = false;  // the rows at the back of cells_ are gone
  }
}

size_t Scrollback::Place(size_t n) {
  if (n == 0) return write_;
  size_t cap = limit_ / (sizeof(Cell) + (keep_text_ ? 1 : 0));
  while (true) {
    if (count_ == 0) {
      write_ = 0;
      wrapped_ = false;
    }
    if (wrapped_) {
      // Free: from write_ up to the oldest row.
      if (write_ + n <= lines_[first_].start) return write_;
      DropOldest();
      continue;
    }
    // Free: from write_ to the end, and from the front up to the oldest row.
    if (write_ + n <= cells_.size()) return write_;
    if (cells_.size() < cap) {
      cells_.resize(std::min(cap, std::max({cells_.size() * 2, write_ + n, size_t{1024}})));
      if (keep_text_) text_.resize(cells_.size());
      continue;
    }
    if (count_ > 0 && n <= lines_[first_].start) {
      write_ = 0;
      wrapped_ = true;
      return write_;
    }
    DropOldest();
  }
}

void Scrollback::Push(const Row& row) { Push(row, row.UsedCells()); }

void Scrollback::Push(const Row& row, int used_cells) {
  ++pushed_;
  auto used = static_cast<size_t>(used_cells);
  // A row without combining characters has no marks to look for.
  std::vector<Mark> marks;
  for (size_t c = 0; c < used && !row.marks.empty(); ++c) {
    if (row.cells[c].combining()) {
      marks.push_back(Mark{static_cast<uint16_t>(c), std::u32string(row.MarksAt(static_cast<int>(c)))});
    }
  }
  size_t cost = Cost(used, marks);
  if (cost > limit_) return;
  while (count_ > 0 && bytes_ + cost > limit_) DropOldest();
  // Most rows go just after the newest one.
  bool fits = count_ > 0 && write_ + used <= (wrapped_ ? lines_[first_].start : cells_.size());
  size_t start = fits ? write_ : Place(used);
  if (count_ == lines_.size()) {
    // A bigger ring, oldest first.
    std::vector<Line> bigger(std::max<size_t>(16, lines_.size() * 2));
    for (size_t i = 0; i < count_; ++i) bigger[i] = std::move(lines_[Slot(i)]);
    lines_ = std::move(bigger);
    first_ = 0;
  }
  Line& line = lines_[Slot(count_)];
  ++count_;
  line.start = start;
  line.size = used;
  line.marks = std::move(marks);
  line.wrapped = row.wrapped;
  line.line_size = row.line_size;
  KeepCells(cells_.data() + start, row.cells.data(), used);
  if (keep_text_) {
    char* text = text_.data() + start;
    const Cell* cells = row.cells.data();
    for (size_t c = 0; c < used; ++c) text[c] = TextByte(cells[c].ch);
    // Only a row with marks has cells flagged combining.
    for (const Mark& m : line.marks) text[m.col] = 0;
  }
  write_ = start + used;
  bytes_ += cost;
}

void Scrollback::Fence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

void Scrollback::MarkPens(std::vector<bool>* live) const {
  for (size_t i = 0; i < count_; ++i) vt::MarkPens(at(i).cells, live);
}

void Scrollback::RemapPens(const std::vector<PenId>& map) {
  for (size_t i = 0; i < count_; ++i) {
    const Line& line = lines_[Slot(i)];
    vt::RemapPens(std::span<Cell>(cells_.data() + line.start, line.size), map);
  }
}

Screen::Screen(int rows, int cols, const PenTable* pens) : rows_(rows), cols_(cols), pens_(pens), ring_(rows) {
  for (Row& row : ring_) {
    row.cells.assign(cols, Cell{});
    row.valid = 0;
  }
}

void Screen::MarkPens(std::vector<bool>* live) const {
  for (const Row& row : ring_) vt::MarkPens(row.Valid(), live);
}

void Screen::RemapPens(const std::vector<PenId>& map) {
  for (Row& row : ring_) vt::RemapPens(std::span<Cell>(row.cells.data(), row.Valid().size()), map);
}

void Screen::RevealSlow(Row& row, size_t end) {
  std::memset(static_cast<void*>(row.cells.data() + row.valid), 0, (end - row.valid) * sizeof(Cell));
  row.valid = end;
}

void Screen::BlankRow(Row& row, const Cell& blank) {
  if (blank == Cell{}) {
    row.valid = 0;
  } else {
    std::fill(row.cells.begin(), row.cells.end(), blank);
    row.valid = row.cells.size();
  }
  row.marks.clear();
  row.wrapped = false;
}

void Screen::HideRightHalf(Row& row) {
  if (row.line_size == LineSize::kNormal) return;
  auto shown = static_cast<size_t>(ShownColumns(row.line_size, cols_));
  row.valid = std::min(row.valid, shown);
  std::erase_if(row.marks, [shown](const Mark& m) { return m.col >= shown; });
  // Half of a two-column character goes with the other half.
  if (shown > 0 && shown - 1 < row.valid && row.cells[shown - 1].wide()) {
    row.cells[shown - 1] = BlankFor(row.cells[shown - 1]);
  }
}

void Screen::SetLineSize(int r, LineSize size) {
  Row& row = MutableRow(r);
  row.line_size = size;
  HideRightHalf(row);
}

void Screen::PutAscii(int r, int c, std::string_view text, PenId pen) {
  if (text.empty()) return;
  Row& row = MutableRow(r);
  Cell* cells = row.cells.data();
  auto from = static_cast<size_t>(c);
  size_t end = from + text.size();
  // Only the two-column characters at the ends of the run lose a half that
  // the run does not cover; those inside are covered whole. Past valid
  // there are none.
  Reveal(row, from);
  if (from < row.valid && cells[from].ch == kWideTail && from > 0) cells[from - 1] = BlankFor(cells[from - 1]);
  if (end - 1 < row.valid && cells[end - 1].wide() && end < row.valid) cells[end] = BlankFor(cells[end]);
  row.valid = std::max(row.valid, end);
  // A cell as one word, the character in its low half.
  static_assert(offsetof(Cell, ch) == 0 && offsetof(Cell, bits) == 4 && std::endian::native == std::endian::little);
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  auto* out = reinterpret_cast<char*>(cells + c);
  size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen characters widened to cells at a time, the last sixteen again
  // over those before rather than one at a time.
  if (n >= 16) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bits = _mm_set1_epi32(static_cast<int>(pen));
    auto put16 = [&](size_t at) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
      __m128i lo = _mm_unpacklo_epi8(bytes, zero);
      __m128i hi = _mm_unpackhi_epi8(bytes, zero);
      __m128i chars[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero), _mm_unpacklo_epi16(hi, zero),
                          _mm_unpackhi_epi16(hi, zero)};
      auto* to = reinterpret_cast<__m128i*>(out + at * sizeof(Cell));
      for (int k = 0; k < 4; ++k) {
        _mm_storeu_si128(to + 2 * k, _mm_unpacklo_epi32(chars[k], bits));
        _mm_storeu_si128(to + 2 * k + 1, _mm_unpackhi_epi32(chars[k], bits));
      }
    };
    for (; i + 16 <= n; i += 16) put16(i);
    if (i < n) put16(n - 16);
    return;
  }
#endif
  const uint64_t high = uint64_t{pen} << 32;
  for (; i < n; ++i) {
    uint64_t word = high | in[i];
    std::memcpy(out + i * sizeof(Cell), &word, sizeof word);
  }
}

void Screen::PutSlow(int r, int c, const uint32_t* chars, int width, PenId pen) {
  Row& row = MutableRow(r);
  Reveal(row, static_cast<size_t>(std::min(c + width + 1, cols_)));
  Cell* cells = row.cells.data();
  Cell& cell = cells[c];
  // Writing over half of a two-column character blanks its other half.
  if (cell.ch == kWideTail && c > 0) cells[c - 1] = BlankFor(cells[c - 1]);
  int end = c + width;
  if (end > cols_) end = cols_;
  if (cells[end - 1].wide() && end < cols_) cells[end] = BlankFor(cells[end]);
  cell = Cell::Make(chars[0], pen);
  if (chars[0] != 0 && chars[1] != 0) {
    size_t n = 1;
    while (chars[n] != 0) ++n;
    cell.bits |= Cell::kCombiningBit;
    row.SetMarks(c, std::u32string_view(reinterpret_cast<const char32_t*>(chars + 1), n - 1));
  }
  if (width == 2 && c + 1 < cols_) {
    cell.bits |= Cell::kWideBit;
    cells[c + 1] = Cell::Make(kWideTail, pen);
  }
}

void Screen::Erase(int top, int bottom, int left, int right, PenId pen) {
  top = std::max(top, 0);
  bottom = std::min(bottom, rows_);
  left = std::max(left, 0);
  right = std::min(right, cols_);
  Cell blank = Cell::Make(kBlank, pens_->BlankOf(pen));
  for (int r = top; r < bottom; ++r) {
    Row& row = MutableRow(r);
    int row_right = std::min(right, ShownColumns(row.line_size, cols_));
    if (left == 0 && row_right == cols_) {
      BlankRow(row, blank);
    } else if (left < row_right) {
      auto from = static_cast<size_t>(left);
      auto to = static_cast<size_t>(row_right);
      if (blank == Cell{} && to >= row.valid) {
        row.valid = std::min(row.valid, from);  // blank from left on already
      } else {
        Reveal(row, to);
        std::fill(row.cells.begin() + left, row.cells.begin() + row_right, blank);
      }
      // Half of a two-column character goes with the other half.
      if (from > 0 && from - 1 < row.valid && row.cells[from - 1].wide()) row.cells[from - 1] = BlankFor(row.cells[from - 1]);
      if (to < row.valid && row.cells[to].ch == kWideTail) row.cells[to] = BlankFor(row.cells[to]);
      if (right == cols_) row.wrapped = false;
    }
  }
}

void Screen::Move(int dest_top, int dest_left, int src_top, int src_bottom, int src_left, int src_right) {
  int height = src_bottom - src_top;
  int width = src_right - src_left;
  if (height <= 0 || width <= 0) return;
  auto copy_row = [&](int i) {
    Row& from = MutableRow(src_top + i);
    Row& to = MutableRow(dest_top + i);
    Reveal(from, from.cells.size());
    Reveal(to, to.cells.size());
    std::vector<Mark> from_marks;
    if (&from == &to) {
      from_marks = from.marks;
      if (dest_left < src_left) {
        std::copy(from.cells.begin() + src_left, from.cells.begin() + src_right, from.cells.begin() + dest_left);
      } else {
        std::copy_backward(from.cells.begin() + src_left, from.cells.begin() + src_right,
                           from.cells.begin() + dest_left + width);
      }
    } else {
      from_marks = from.marks;
      std::copy(from.cells.begin() + src_left, from.cells.begin() + src_right, to.cells.begin() + dest_left);
    }
    if (from_marks.empty()) return;
    Row source;
    source.marks = std::move(from_marks);
    for (int c = 0; c < width; ++c) {
      if (to.cells[dest_left + c].combining()) {
        to.SetMarks(dest_left + c, source.MarksAt(src_left + c));
      }
    }
  };
  if (dest_top <= src_top) {
    for (int i = 0; i < height; ++i) copy_row(i);
  } else {
    for (int i = height - 1; i >= 0; --i) copy_row(i);
  }
}

void Screen::Scroll(int top, int bottom, int left, int right, int down, int right_shift, PenId pen,
                    Scrollback* scrollback) {
  top = std::max(top, 0);
  bottom = std::min(bottom, rows_);
  left = std::max(left, 0);
  right = std::min(right, cols_);
  int height = bottom - top;
  int width = right - left;
  if (height <= 0 || width <= 0) return;
  bool full_width = left == 0 && right == cols_;
  if (full_width && right_shift == 0 && down > 0 && height == rows_) {
    // The whole screen: turn the ring. A row's cells past those used are
    // blank already, and are left as they are.
    for (int i = 0, n = std::min(down, height); i < n; ++i) ScrollUp(pen, scrollback);
    return;
  }
  Cell blank = Cell::Make(kBlank, pens_->BlankOf(pen));

  if (full_width && right_shift == 0 && down != 0) {
    int n = std::min(std::abs(down), height);
    if (down > 0) {
      if (scrollback != nullptr && top == 0) {
        for (int i = 0; i < n; ++i) scrollback->Push(row(i));
      }
      for (int r = top; r + n < bottom; ++r) std::swap(MutableRow(r), MutableRow(r + n));
      for (int r = bottom - n; r < bottom; ++r) ScrolledIn(MutableRow(r), blank);
    } else {
      if (height == rows_) {
        for (int i = 0; i < n; ++i) {
          top_ = Index(rows_ - 1);
          ScrolledIn(ring_[top_], blank);
        }
        scrolled_ -= n;
        return;
      }
      for (int r = bottom - 1; r - n >= top; --r) std::swap(MutableRow(r), MutableRow(r - n));
      for (int r = top; r < top + n; ++r) ScrolledIn(MutableRow(r), blank);
    }
    return;
  }

  // Part of the width, or sideways: move cells.
  if (std::abs(down) >= height || std::abs(right_shift) >= width) {
    Erase(top, bottom, left, right, pen);
    return;
  }
  int src_top = top + std::max(down, 0);
  int src_bottom = bottom + std::min(down, 0);
  int src_left = left + std::max(right_shift, 0);
  int src_right = right + std::min(right_shift, 0);
  Move(src_top - down, src_left - right_shift, src_top, src_bottom, src_left, src_right);
  if (down > 0) {
    Erase(bottom - down, bottom, left, right, pen);
  } else if (down < 0) {
    Erase(top, top - down, left, right, pen);
  }
  if (right_shift > 0) {
    Erase(top, bottom, right - right_shift, right, pen);
  } else if (right_shift < 0) {
    Erase(top, bottom, left, left - right_shift, pen);
  }
  for (int r = top; r < bottom; ++r) {
    Row& row = MutableRow(r);
    Reveal(row, row.cells.size());
    RepairWide(row);
  }
}

void Screen::Resize(int rows, int cols, int drop_top, Scrollback* scrollback) {
  std::vector<Row> rows_in_order;
  rows_in_order.reserve(rows_);
  for (int r = 0; r < rows_; ++r) {
    Row& row = MutableRow(r);
    Reveal(row, row.cells.size());
    rows_in_order.push_back(std::move(row));
  }
  drop_top = std::clamp(drop_top, 0, rows_);
  for (int r = 0; r < drop_top; ++r) {
    if (scrollback != nullptr) scrollback->Push(rows_in_order[r]);
  }
  rows_in_order.erase(rows_in_order.begin(), rows_in_order.begin() + drop_top);
  rows_in_order.resize(rows);
  for (Row& row : rows_in_order) {
    row.cells.resize(cols, Cell{});
    row.valid = row.cells.size();
    if (cols < cols_) {
      std::erase_if(row.marks, [cols](const Mark& m) { return m.col >= cols; });
      // A two-column character cut in half is blanked.
      if (cols > 0 && row.cells[cols - 1].wide()) row.cells[cols - 1] = Cell{};
    }
  }
  for (Row& row : rows_in_order) {
    // A two-column character written where one column was all the row
    // showed took that column alone; once the row shows two it takes both,
    // as it does when written there (a replay can only write it so).
    Cell& first = row.cells[0];
    if (ShownColumns(row.line_size, cols_) < 2 && ShownColumns(row.line_size, cols) >= 2 && first.ch != kBlank &&
        first.ch != kWideTail && !first.wide() && Width(first.ch) == 2) {
      first.bits |= Cell::kWideBit;
      row.cells[1] = Cell::Make(kWideTail, first.pen());
    }
  }
  ring_ = std::move(rows_in_order);
  rows_ = rows;
  cols_ = cols;
  top_ = 0;
  for (Row& row : ring_) HideRightHalf(row);
}

void Screen::Clear(PenId pen) {
  Cell blank = Cell::Make(kBlank, pens_->BlankOf(pen));
  for (Row& row : ring_) ScrolledIn(row, blank);
}

}  // namespace corvane::vt
