// Display: what a view draws of a terminal: the rows of a viewport into
// history and screen, the cursor, the selection and the search matches,
// and which rows changed since the last paint.
//
//   Display display(term);
//   term.Write(output); display.Update();   // after output or a resize
//   Damage d = display.TakeDamage();        // when painting
//   Blit(d.moved); for (int r : d.rows) Paint(r, display.Row(r));
//
// The viewport follows output while it is at the bottom; scrolled back,
// it stays on the lines it shows as new rows arrive, until they leave
// history. Damage is found by comparing each row with what was painted,
// so nothing drawn is ever stale; a row is copied only when it changed.
// When the view's lines moved as a whole (a scroll of the whole screen
// while following, or of the viewport) that is reported as one move, and
// only rows that differ after it as damaged. Output that writes over a
// row the selection covers clears the selection, as terminals do.
//
// Holds the terminal by reference; one thread.
#ifndef CORVANE_VITREL_CORE_DISPLAY_H_
#define CORVANE_VITREL_CORE_DISPLAY_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "app/Vitrel/Core/lines.h"
#include "app/Vitrel/Core/search.h"
#include "app/Vitrel/Core/selection.h"
#include "core/internal/vt/terminal.h"

namespace corvane::vitrel {

enum class CursorShape { kBlock, kUnderline, kBar };

struct CursorState {
  int row = 0;  // in the viewport
  int col = 0;
  // False also while the cursor's row is scrolled out of the viewport.
  bool visible = true;
  CursorShape shape = CursorShape::kBlock;
  bool blink = false;
  bool operator==(const CursorState&) const = default;
};

struct Damage {
  // Everything is to be drawn: the first paint, a new size, the other
  // screen, or a move as big as the view.
  bool full = false;
  // Rows the last frame's content moves up (down when negative) before
  // the rows below are drawn.
  int moved = 0;
  // Viewport rows to draw, in order.
  std::vector<int> rows;
};

// A run of columns [from, to) of one row.
struct Span {
  int from = 0;
  int to = 0;
  bool operator==(const Span&) const = default;
};

class Display {
 public:
  explicit Display(const vt::Terminal& term);

  // After output or a resize: the viewport follows or keeps its lines, the
  // selection leaves when its lines have gone.
  void Update();

  // The viewport: its first line, and how far it is scrolled back from the
  // bottom (0 while it follows output).
  int64_t Top() const { return top_; }
  int64_t Offset() const;
  // Scrolls the viewport by rows (negative: back into history), within
  // history and screen.
  void ScrollBy(int64_t rows);
  void ScrollToBottom();
  // Scrolls just enough for line to be shown.
  void Reveal(int64_t line);

  bool AlternateScreen() const { return Lines(term_).Alternate(); }
  int Rows() const { return Lines(term_).Rows(); }
  int Cols() const { return Lines(term_).Cols(); }
  // Row r of the viewport, and its line number.
  vt::RowView Row(int r) const;
  int64_t LineOf(int r) const { return top_ + r; }
  // The cell under viewport row r, column c.
  Point PointAt(int r, int c) const { return Point{top_ + r, c}; }
  CursorState Cursor() const;

  Selection& selection() { return selection_; }
  const Selection& selection() const { return selection_; }
  // What the selection covers of viewport row r.
  Span SelectionOn(int r) const;
  // The search whose matches are highlighted; null for none. It must
  // outlive its use here.
  void SetSearch(const Search* search) { search_ = search; }
  // The matches on viewport row r, and which of them is the selected one
  // (the selected one's span, or an empty span).
  std::vector<Span> MatchesOn(int r, Span* selected) const;

  // What changed since the last call.
  Damage TakeDamage();

 private:
  // What was painted of one row.
  struct Frame {
    std::vector<vt::Cell> cells;  // as many as the columns
    std::vector<vt::Mark> marks;
    Span selection;
    std::vector<Span> matches;
    Span selected;
    CursorState cursor;  // visible only on the cursor's row
  };
  // Whether f shows viewport row r as it is now, with the cursor there.
  bool Shows(const Frame& f, const Lines& lines, int r, const CursorState& cursor) const;
  // Makes f show viewport row r, reusing its storage.
  void Capture(const Lines& lines, int r, const CursorState& cursor, Frame* f) const;

  const vt::Terminal& term_;
  int64_t top_ = 0;
  bool following_ = true;
  bool alternate_ = false;
  Selection selection_;
  const Search* search_ = nullptr;

  std::vector<Frame> painted_;
  int64_t painted_top_ = 0;
  bool painted_alternate_ = false;
  int painted_cols_ = 0;
  uint64_t painted_pens_ = 0;  // the pens' generation
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_DISPLAY_H_
