// Screen and Scrollback: the virtual terminal's own cell storage, written
// from libvterm's state callbacks and read by the replay.
//
// The screen's rows are kept in a ring, so that scrolling the whole screen
// costs no work per cell, and a scroll inside a region swaps rows rather
// than moving cells. A row is blanked by marking its cells from the first
// on as blank (Row::valid), not by writing them. Rows that leave the top of
// the primary screen are kept in the scrollback, trimmed of trailing blank
// cells, oldest first, within a byte limit.
//
// Owned and used by one Terminal on its thread; nothing here locks.
#ifndef CORVANE_VT_SCREEN_H_
#define CORVANE_VT_SCREEN_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/vt/cell.h"
#include "core/internal/vt/pens.h"

namespace corvane::vt {

// The combining characters that follow the character of one cell.
struct Mark {
  uint16_t col = 0;
  std::u32string chars;
};

// How a row's characters are drawn (DECDWL, DECDHL): at their size, twice
// as wide, or as the top or bottom half of characters twice as wide and
// high. A row of double size shows its first cols/2 cells; the cells past
// them are kept blank with the default pen.
enum class LineSize : uint8_t { kNormal = 0, kDoubleWidth = 1, kDoubleTop = 2, kDoubleBottom = 3 };

// The columns a row of this size shows on a screen cols wide.
inline int ShownColumns(LineSize size, int cols) { return size == LineSize::kNormal ? cols : cols / 2; }

struct Row;

// A row as it is read: its cells, the pens they name and the combining
// characters of those flagged combining. Cells past those given are blank
// with the default pen. Valid while the row it shows is
// not changed and no pens are dropped (PenTable::generation()).
struct RowView {
  RowView() = default;
  // Without pens, for cells of the default pen alone.
  RowView(std::span<const Cell> c, std::span<const Mark> m, LineSize size = LineSize::kNormal,
          const PenTable* p = nullptr)
      : cells(c), marks(m), line_size(size), pens(p) {}
  RowView(const Row& row, const PenTable* pens);

  std::span<const Cell> cells;
  // Looked up only for cells flagged combining; an entry of a cell written
  // over since is stale and ignored.
  std::span<const Mark> marks;
  // The row's text went on in the next row because it reached the row's
  // end (a soft wrap), not because of a line break.
  bool wrapped = false;
  LineSize line_size = LineSize::kNormal;
  // Rows of a history that keeps text: one byte per cell, the cell's
  // character when it is printable ASCII alone (a blank as a space), 0 for
  // every other cell; empty for other rows.
  std::span<const char> text;
  const PenTable* pens = nullptr;

  // The pen a cell of the row is drawn with.
  const Pen& PenOf(const Cell& cell) const {
    static const Pen kDefault;
    return pens != nullptr ? (*pens)[cell.pen()] : kDefault;
  }
  // The combining characters of the cell at col (empty when it has none).
  std::u32string_view MarksAt(int col) const;
  // Cells from the first up to the last that is not blank with the default
  // pen.
  int UsedCells() const;
};

struct Row {
  std::vector<Cell> cells;
  // Cells from this one on are blank with the default pen, whatever they
  // hold; a screen writes them only after blanking those before them.
  size_t valid = SIZE_MAX;
  std::vector<Mark> marks;
  // Set when text wrapped from this row into the next; cleared when the
  // row's end is erased, as xterm does.
  bool wrapped = false;
  // Set by the program, and kept when the row moves or goes to scrollback;
  // a row scrolled in or cleared with the screen is of normal size.
  LineSize line_size = LineSize::kNormal;

  std::u32string_view MarksAt(int col) const { return RowView(*this, nullptr).MarksAt(col); }
  void SetMarks(int col, std::u32string_view chars);
  int UsedCells() const { return RowView(*this, nullptr).UsedCells(); }
  // The cells up to valid.
  std::span<const Cell> Valid() const { return {cells.data(), std::min(valid, cells.size())}; }
};

inline RowView::RowView(const Row& row, const PenTable* p)
    : cells(row.Valid()), marks(row.marks), wrapped(row.wrapped), line_size(row.line_size), pens(p) {}

// The pens that cells name, for PenTable::Compact: sets live[id] for each.
void MarkPens(std::span<const Cell> cells, std::vector<bool>* live);
// Gives cells the new numbers of their pens, from PenTable::Compact.
void RemapPens(std::span<Cell> cells, const std::vector<PenId>& map);

// Rows that left the screen, oldest first. The cells of all rows lie in
// one buffer used as a ring, so that keeping a row copies its cells and
// allocates nothing once the buffer has grown to the limit.
//
// With keep_text, each row's text is kept beside its cells, a byte a cell
// (RowView::text), so that a reader of text alone, such as a search,
// reads an eighth of the memory; the bytes count towards the limit.
class Scrollback {
 public:
  // The rows' cells name pens of pens, which must outlive the scrollback.
  Scrollback(const PenTable* pens, size_t limit_bytes, bool keep_text = false)
      : pens_(pens), limit_(limit_bytes), keep_text_(keep_text) {}

  // Keeps a trimmed copy of row, dropping the oldest rows while the total
  // exceeds the limit or their cells are where the copy goes. A row larger
  // than the limit alone is not kept.
  void Push(const Row& row);
  // The same, for a row whose UsedCells() the caller has counted.
  void Push(const Row& row, int used_cells);

  size_t size() const { return count_; }
  RowView at(size_t i) const {
    const Line& line = lines_[Slot(i)];
    RowView view(std::span<const Cell>(cells_.data() + line.start, line.size), line.marks, line.line_size, pens_);
    view.wrapped = line.wrapped;
    if (keep_text_) view.text = std::span<const char>(text_.data() + line.start, line.size);
    return view;
  }
  // Rows ever pushed, kept or not: the oldest kept row is number
  // pushed() - size() of them, so that readers can number rows for good.
  uint64_t pushed() const { return pushed_; }
  // Bytes held by the kept rows: their cells, marks and bookkeeping.
  size_t bytes() const { return bytes_; }
  size_t limit() const { return limit_; }

  void MarkPens(std::vector<bool>* live) const;
  void RemapPens(const std::vector<PenId>& map);

  // Push may stream cells past the caches, in stores that are not ordered
  // with later ones: this orders them before what follows, for a reader on
  // another thread. Called once after each batch of pushes.
  static void Fence();

 private:
  struct Line {
    size_t start = 0;  // in cells_
    size_t size = 0;
    std::vector<Mark> marks;
    bool wrapped = false;
    LineSize line_size = LineSize::kNormal;
  };

  size_t Cost(size_t cells, const std::vector<Mark>& marks) const;
  size_t Slot(size_t i) const {
    size_t s = first_ + i;
    return s >= lines_.size() ? s - lines_.size() : s;
  }
  // Where n cells may go, dropping the oldest rows that are in the way.
  size_t Place(size_t n);
  void DropOldest();

  const PenTable* pens_;
  std::vector<Cell> cells_;
  std::vector<char> text_;  // with keep_text_: a byte for each of cells_
  size_t write_ = 0;       // where the next row's cells go
  bool wrapped_ = false;   // the newest rows start over at the front of cells_
  std::vector<Line> lines_;  // a ring of count_ rows from first_
  size_t first_ = 0;
  size_t count_ = 0;
  size_t bytes_ = 0;
  size_t limit_;
  bool keep_text_;
  uint64_t pushed_ = 0;
};

// Cells are written with the numbers of their pens in a PenTable, which
// must outlive the screen; blanks are numbered from it too.
class Screen {
 public:
  Screen(int rows, int cols, const PenTable* pens);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // Its cells past Row::valid are blank whatever they hold: read them
  // through View or At.
  const Row& row(int r) const { return ring_[Index(r)]; }
  RowView View(int r) const { return RowView(row(r), pens_); }
  const Cell& At(int r, int c) const {
    static constexpr Cell kBlankCell;
    const Row& rw = row(r);
    return static_cast<size_t>(c) < rw.valid ? rw.cells[c] : kBlankCell;
  }
  const Pen& PenAt(int r, int c) const { return (*pens_)[At(r, c).pen()]; }
  const PenTable& pens() const { return *pens_; }
  // Rows the whole screen has moved up (less those it moved down) since
  // it was made, so that a view can move what it drew instead of drawing
  // it again.
  int64_t scrolled() const { return scrolled_; }

  // Marks row r as wrapping into the next one, or not.
  void SetWrapped(int r, bool on) { MutableRow(r).wrapped = on; }

  // Writes a character of the given width (1 or 2) with its combining
  // characters (chars is 0-terminated) at (r, c), blanking what remains of
  // a two-column character it covers in part. (r, c) must lie on the
  // screen.
  void Put(int r, int c, const uint32_t* chars, int width, PenId pen) {
    Row& row = MutableRow(r);
    Reveal(row, static_cast<size_t>(c) + 1);
    Cell& cell = row.cells[c];
    // Most characters: one column over a one-column cell.
    if (width == 1 && chars[1] == 0 && cell.ch != kWideTail && !cell.wide()) {
      cell = Cell::Make(chars[0], pen);
      return;
    }
    PutSlow(r, c, chars, width, pen);
  }

  // Writes characters of one column each (printable ASCII) from (r, c) on,
  // as Put would one at a time. They must fit in the row.
  void PutAscii(int r, int c, std::string_view text, PenId pen);

  // Sets the size of row r; one of double size loses the cells it no
  // longer shows.
  void SetLineSize(int r, LineSize size);

  // Blanks the rectangle [top, bottom) x [left, right), within the columns
  // each row shows; blank cells keep the pen's colours but no attributes.
  void Erase(int top, int bottom, int left, int right, PenId pen);

  // Moves the content of the rectangle by `down` rows up (negative: down)
  // and `right` columns left (negative: right), blanking what is vacated.
  // Rows that leave the top of a full-width rectangle starting at row 0 go
  // to scrollback when it is not null.
  void Scroll(int top, int bottom, int left, int right, int down, int right_shift, PenId pen,
              Scrollback* scrollback);

  // Scroll(0, rows(), 0, cols(), 1, 0, pen, scrollback): what a line feed
  // at the bottom of the screen does, without the general case's work.
  void ScrollUp(PenId pen, Scrollback* scrollback) {
    Row& gone = ring_[top_];
    if (scrollback != nullptr) scrollback->Push(gone, gone.UsedCells());
    ScrolledIn(gone, Cell::Make(kBlank, pens_->BlankOf(pen)));
    top_ = Index(1);
    ++scrolled_;
  }

  // Copies the cells of src to dest, a rectangle of the same size.
  void Move(int dest_top, int dest_left, int src_top, int src_bottom, int src_left, int src_right);

  // New size: the first drop_top rows go to scrollback (when not null) and
  // are removed, then rows are cut or padded at the bottom and columns at
  // the right. Rows keep their sizes; one of double size loses the cells
  // it no longer shows.
  void Resize(int rows, int cols, int drop_top, Scrollback* scrollback);

  // Blanks every cell and makes every row of normal size.
  void Clear(PenId pen);

  void MarkPens(std::vector<bool>* live) const;
  void RemapPens(const std::vector<PenId>& map);

 private:
  int Index(int r) const {
    int i = top_ + r;
    return i >= rows_ ? i - rows_ : i;
  }
  Row& MutableRow(int r) { return ring_[Index(r)]; }
  void PutSlow(int r, int c, const uint32_t* chars, int width, PenId pen);
  // The blank a cell leaves: its pen's colours, no attributes.
  Cell BlankFor(const Cell& cell) const { return Cell::Make(kBlank, pens_->BlankOf(cell.pen())); }
  // Blanks the halves of two-column characters that lost their other half
  // when cells moved sideways.
  void RepairWide(Row& row) const;
  // Blanks the cells of row from valid up to end (at most the row's size)
  // in fact, so that they can be read and written.
  static void Reveal(Row& row, size_t end) {
    if (end <= row.valid) return;
    end = std::min(end, row.cells.size());
    if (end > row.valid) RevealSlow(row, end);
  }
  static void RevealSlow(Row& row, size_t end);
  void BlankRow(Row& row, const Cell& blank);
  // A row that scrolled in: blank, and of normal size.
  void ScrolledIn(Row& row, const Cell& blank) {
    BlankRow(row, blank);
    row.line_size = LineSize::kNormal;
  }
  // Blanks the cells past those a row of double size shows.
  void HideRightHalf(Row& row);

  int rows_;
  int cols_;
  const PenTable* pens_;
  std::vector<Row> ring_;
  int top_ = 0;  // ring index of the first screen row
  int64_t scrolled_ = 0;
};

}  // namespace corvane::vt

#endif  // CORVANE_VT_SCREEN_H_
