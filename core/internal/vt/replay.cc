#include "core/internal/vt/replay.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "core/internal/vt/sgr.h"
#include "core/internal/vt/width.h"

namespace corvane::vt {
namespace {

void AppendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | c >> 12));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | c >> 18));
    out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Pens compared as bytes: the run loops compare one a cell, and member by
// member that is most of a replay's time.
static_assert(std::has_unique_object_representations_v<Pen>);
bool SamePen(const Pen& a, const Pen& b) { return std::memcmp(&a, &b, sizeof(Pen)) == 0; }

// A character wider than the row shows, at its start (two columns on a
// screen one column wide, anything on a row of double size that shows
// none): a terminal feeds a line before writing it there, so it lands only
// by a line feed from the row above.
// One flagged as taking two columns is cut in half there instead (a row
// kept from a wider screen), and left out.
bool TooWide(RowView row, int cols) {
  if (row.cells.empty() || ShownColumns(row.line_size, cols) > 1 || row.cells[0].wide()) return false;
  uint32_t ch = row.cells[0].ch;
  return ch != kBlank && ch != kWideTail && std::max(Width(ch), 1) > ShownColumns(row.line_size, cols);
}

class Renderer {
 public:
  // With a piece callback, out is handed out in pieces (RenderReplay).
  Renderer(std::string* out, size_t first_piece, size_t max_piece,
           const std::function<void(std::string)>* piece)
      : out_(out), limit_(first_piece), max_(max_piece), piece_(piece) {}

  // Sets the pen with one SGR sequence when it differs from the last one.
  // The terminal starts with the default pen (the replay resets it first).
  void SetPen(Pen pen) {
    pen.attrs &= kPenAttrs;
    if (SamePen(pen, pen_)) return;
    // From the default pen no reset is needed; to it, a reset alone.
    bool from_default = SamePen(pen_, Pen{});
    pen_ = pen;
    if (SamePen(pen, Pen{})) {
      out_->append("\x1b[m");
      return;
    }
    // A screen draws with a few pens over and over: their sequences are
    // kept rather than formatted each time.
    for (const Encoded& e : encoded_) {
      if (e.size > 0 && e.from_default == from_default && SamePen(e.pen, pen)) {
        out_->append(e.bytes, e.size);
        return;
      }
    }
    size_t at = out_->size();
    AppendSetPen(pen, out_);
    if (from_default && out_->compare(at, 4, "\x1b[0;") == 0) out_->erase(at + 2, 2);
    size_t n = out_->size() - at;
    if (n > sizeof(Encoded::bytes)) return;
    Encoded& e = encoded_[next_encoded_];
    next_encoded_ = (next_encoded_ + 1) % std::size(encoded_);
    e.pen = pen;
    e.from_default = from_default;
    e.size = static_cast<uint8_t>(n);
    std::memcpy(e.bytes, out_->data() + at, n);
  }

  void Glyph(RowView row, int col) {
    const Cell& cell = row.cells[col];
    SetPen(row.PenOf(cell));
    AppendUtf8(out_, cell.ch);
    if (cell.combining()) {
      for (char32_t c : row.MarksAt(col)) AppendUtf8(out_, c);
    }
  }

  // The next row, after a new line unless it is the first one drawn. A
  // character too wide for the row (TooWide) is written from the end of
  // the row above, on a screen one column wide, where its line feed takes
  // the new line's place; on the first row, or on one of double size that
  // the row above cannot reach, it cannot be written and is left out.
  void Line(RowView row, int cols, bool first) {
    bool too_wide = TooWide(row, cols);
    bool by_wrap = too_wide && !first && row.line_size == LineSize::kNormal;
    if (by_wrap) {
      out_->push_back('\r');
    } else if (!first) {
      NewLine();
    }
    RenderRow(row, cols, too_wide && !by_wrap);
  }

  // One row from the cursor at its first column; blank cells with the
  // default pen are skipped over, other blank runs erased in their colours.
  // A row kept in scrollback from a wider screen can hold more cells than
  // it shows now: only those shown are written, as the rest would wrap or
  // overwrite its last column.
  void RenderRow(RowView row, int cols, bool skip_first = false) {
    SetLineSize(row.line_size);
    int end = std::min(row.UsedCells(), ShownColumns(row.line_size, cols));
    // A character that fills the row from its first column leaves the
    // terminal waiting to wrap there, and a line feed that scrolls does
    // not move the cursor, which is what ends the wait: written without
    // autowrap, it leaves nothing waiting.
    // A two-column character kept from a screen one column wide takes two
    // where the row shows them.
    Cell first = row.cells.empty() ? Cell{} : row.cells[0];
    bool fills = end > 0 && !skip_first && first.ch != kBlank && first.ch != kWideTail &&
                 (first.wide() || Width(first.ch) == 2 ? 2 : 1) >= ShownColumns(row.line_size, cols);
    if (fills) out_->append("\x1b[?7l");
    int c = 0;
    if (skip_first) c = row.cells[0].wide() ? 2 : 1;
    while (c < end) {
      const Cell& cell = row.cells[c];
      if (cell.ch == kWideTail) {
        ++c;
        continue;
      }
      if (cell.ch == kBlank) {
        int j = c;
        while (j < end && row.cells[j].ch == kBlank && row.cells[j].bits == cell.bits) ++j;
        int count = j - c;
        if (cell.pen() != 0) {
          SetPen(row.PenOf(cell));
          fmt::format_to(std::back_inserter(*out_), "\x1b[{}X", count);
        }
        if (j < end) fmt::format_to(std::back_inserter(*out_), "\x1b[{}C", count);
        c = j;
        continue;
      }
      if (cell.ch < 0x80 && !cell.wide() && !cell.combining()) {
        // A run of ASCII in one pen, most of any row: at once.
        SetPen(row.PenOf(cell));
        int j = c + 1;
        while (j < end && row.cells[j].ch - 0x20 < 0x60 && row.cells[j].bits == cell.bits) ++j;
        size_t at = out_->size();
        out_->resize(at + static_cast<size_t>(j - c));
        char* p = out_->data() + at;
        for (int k = c; k < j; ++k) *p++ = static_cast<char>(row.cells[k].ch);
        c = j;
        continue;
      }
      // Cut in half by the row's end (kept from a wider screen), it would
      // wrap: left out, as a resize blanks it on the screen.
      if (cell.wide() && c + 2 > end) break;
      Glyph(row, c);
      c += cell.wide() ? 2 : 1;
    }
    if (fills) out_->append("\x1b[?7h");
  }

  // libvterm joins a combining character to the last character it wrote
  // whenever the cursor comes just after it again, wherever it went in
  // between, and REP repeats it: that character is written last where the
  // host's is, and erased again where its cells are blank now; or else on
  // blank cells at the end of a row without autowrap, where nothing can
  // come after it, and erased again; or else what a row's last cell holds
  // is written there again. Written before the modes, while nothing but
  // autowrap is in force.
  void LastGlyph(const ReplaySource& src, const Screen& shown) {
    if (src.glyph_width == 0) return;
    int cols = shown.cols();
    int width = src.glyph_width;
    auto on_row = [&](int row, int col, int w) {
      return row >= 0 && row < shown.rows() && col >= 0 && col + w <= cols &&
             shown.row(row).line_size == LineSize::kNormal && !(col == 0 && TooWide(shown.View(row), cols));
    };
    auto blank = [&](int row, int col) {
      const Cell& first = shown.At(row, col);
      return first.ch == kBlank && (width == 1 || shown.At(row, col + 1) == first);
    };
    auto at = [&](int row, int col) {
      fmt::format_to(std::back_inserter(*out_), "\x1b[{};{}H\x1b[?7l", row + 1, col + 1);
    };
    int row = src.glyph_row;
    int col = src.glyph_col;
    if (on_row(row, col, width)) {
      const Cell& cell = shown.At(row, col);
      if (cell.ch == src.glyph_ch && (cell.wide() ? 2 : 1) == width) {
        at(row, col);
        Glyph(shown.View(row), col);
        out_->append("\x1b[?7h");
        return;
      }
    }
    bool here = on_row(row, col, width) && blank(row, col);
    for (int r = shown.rows() - 1; !here && r >= 0; --r) {
      if (on_row(r, cols - width, width) && blank(r, cols - width)) {
        here = true;
        row = r;
        col = cols - width;
      }
    }
    if (here) {
      SetPen(shown.View(row).PenOf(shown.At(row, col)));
      at(row, col);
      AppendUtf8(out_, src.glyph_ch);
      fmt::format_to(std::back_inserter(*out_), "\x1b[?7h\x1b[{};{}H\x1b[{}X", row + 1, col + 1, width);
      return;
    }
    for (int r = shown.rows() - 1; r >= 0; --r) {
      const Cell& cell = shown.At(r, cols - 1);
      if (!on_row(r, cols - 1, 1) || cell.ch == kWideTail || cell.wide()) continue;
      at(r, cols - 1);
      if (cell.ch != kBlank) {
        Glyph(shown.View(r), cols - 1);
        out_->append("\x1b[?7h");
      } else {
        SetPen(shown.View(r).PenOf(cell));
        out_->append(" \x1b[?7h\x1b[1X");
      }
      return;
    }
  }

  // Sets the size of the cursor's row, as it must be before any text.
  void SetLineSize(LineSize size) {
    switch (size) {
      case LineSize::kNormal: break;
      case LineSize::kDoubleWidth: out_->append("\x1b#6"); break;
      case LineSize::kDoubleTop: out_->append("\x1b#3"); break;
      case LineSize::kDoubleBottom: out_->append("\x1b#4"); break;
    }
  }

  // Puts the cursor at (row, col) of a screen whose rows have their sizes.
  // On a row of double size a terminal brings a cursor past the columns it
  // shows back onto them, but keeps one that was there when the row took
  // its size: the row is of normal size while the cursor goes there.
  // Any control sequence brings such a cursor back, so the last cursor
  // placed leaves the size to the caller (returned), to set after all else.
  LineSize MoveTo(const Screen& shown, int row, int col, int origin_row, int origin_col = 0,
                  bool size_later = false) {
    LineSize size = row < shown.rows() ? shown.row(row).line_size : LineSize::kNormal;
    bool past = size != LineSize::kNormal && col >= ShownColumns(size, shown.cols());
    if (past) NormalSize(row - origin_row);
    fmt::format_to(std::back_inserter(*out_), "\x1b[{};{}H", row - origin_row + 1, col - origin_col + 1);
    if (!past) return LineSize::kNormal;
    if (size_later) return size;
    SetLineSize(size);
    return LineSize::kNormal;
  }

  // Makes the row (counted on the screen, or in the region in origin
  // mode) of normal size, leaving the cursor at its start.
  void NormalSize(int row) { fmt::format_to(std::back_inserter(*out_), "\x1b[{};1H\x1b#5", row + 1); }

  // To the start of the next line; a default background first, so that
  // a line scrolled in is blank as on the original.
  void NewLine() {
    if (!(pen_.bg == Color{}) || !(pen_.fg == Color{})) SetPen(Pen{});
    out_->append("\r\n");
  }

  // Between rows: the piece so far goes once it has reached its size.
  void EndRow() {
    if (piece_ == nullptr || out_->size() < limit_) return;
    (*piece_)(std::move(*out_));
    *out_ = std::string();
    limit_ = std::min(limit_ * 2, max_);
    out_->reserve(limit_ + limit_ / 4);
  }

  // The last piece, if anything is left.
  void Finish() {
    if (piece_ != nullptr && !out_->empty()) (*piece_)(std::move(*out_));
  }

 private:
  struct Encoded {
    Pen pen;
    bool from_default = false;
    uint8_t size = 0;  // 0: unused
    char bytes[48];
  };

  std::string* out_;
  Pen pen_;
  Encoded encoded_[16];
  size_t next_encoded_ = 0;
  size_t limit_;
  size_t max_;
  const std::function<void(std::string)>* piece_;
};

}  // namespace

std::string RenderReplay(const ReplaySource& src) {
  std::string out;
  RenderReplay(src, SIZE_MAX, SIZE_MAX, [&out](std::string piece) { out = std::move(piece); });
  return out;
}

void RenderReplay(const ReplaySource& src, size_t first_piece, size_t max_piece,
                  const std::function<void(std::string)>& piece) {
  std::string out;
  out.reserve(std::min<size_t>(first_piece, 64 << 10) + 4096);
  auto it = std::back_inserter(out);
  Renderer r(&out, first_piece, std::max(first_piece, max_piece), &piece);
  const Modes& modes = src.modes;
  const Screen& primary = src.primary;
  int cols = primary.cols();

  if (modes.cursor_shape > 0) fmt::format_to(it, "\x1b[{} q", modes.cursor_shape);
  out += src.colors.Render();
  // Whatever pen the terminal was left with, the rows start from the
  // default one.
  out += "\x1b[m";

  // Tab stops and margins while every row is of normal size and the
  // margins not in force: setting a stop moves the cursor, which a row of
  // double size would keep to its half, and allowing margins makes every
  // row of normal size.
  if (modes.custom_tabs) {
    out += "\x1b[3g";
    for (int stop : modes.tab_stops) fmt::format_to(it, "\x1b[1;{}H\x1bH", stop + 1);
  }
  if (modes.margin_left > 0) {
    // Set only while mode 69 is (a terminal saves the cursor on CSI s
    // otherwise), which the modes below set as it was.
    out += "\x1b[?69h";
    if (modes.margin_right > 0) {
      fmt::format_to(it, "\x1b[{};{}s", modes.margin_left, modes.margin_right);
    } else {
      fmt::format_to(it, "\x1b[{}s", modes.margin_left);
    }
    out += "\x1b[?69l";
  }
  if (modes.custom_tabs || modes.margin_left > 0) out += "\x1b[H";

  // Scrollback and the primary screen, line after line: the lines above
  // the screen scroll into the terminal's own scrollback.
  bool first = true;
  for (size_t i = 0; i < src.scrollback.size(); ++i) {
    r.Line(src.scrollback.at(i), cols, first);
    first = false;
    r.EndRow();
  }
  for (int row = 0; row < primary.rows(); ++row) {
    r.Line(primary.View(row), cols, first);
    first = false;
    r.EndRow();
  }
  for (int flags : modes.kitty_primary) fmt::format_to(it, "\x1b[>{}u", flags);
  if (src.alternate == nullptr && !modes.kitty_alternate.empty()) {
    // The alternate screen keeps its own keyboard flags while not shown.
    out += "\x1b[?1047h";
    for (int flags : modes.kitty_alternate) fmt::format_to(it, "\x1b[>{}u", flags);
    out += "\x1b[?1047l";
  }

  if (src.alternate != nullptr) {
    r.SetPen(Pen{});
    r.MoveTo(primary, src.primary_cursor_row, src.primary_cursor_col, 0);
    fmt::format_to(it, "\x1b[?{}h", modes.alt_screen > 0 ? modes.alt_screen : 1049);
    for (int flags : modes.kitty_alternate) fmt::format_to(it, "\x1b[>{}u", flags);
    out += "\x1b[H";
    const Screen& alt = *src.alternate;
    for (int row = 0; row < alt.rows(); ++row) {
      r.Line(alt.View(row), cols, row == 0);
    }
  }

  const Screen& shown = src.alternate != nullptr ? *src.alternate : primary;
  if (src.saved) {
    // Saved as they were, then back to what the modes below start from.
    r.SetPen(src.saved_pen);
    if (src.saved_shape != modes.cursor_shape) fmt::format_to(it, "\x1b[{} q", src.saved_shape);
    if (!src.saved_visible) out += "\x1b[?25l";
    if (src.saved_blink) out += "\x1b[?12h";
    r.MoveTo(shown, src.saved_row, src.saved_col, 0);
    out += "\x1b" "7";
    if (src.saved_shape != modes.cursor_shape) fmt::format_to(it, "\x1b[{} q", modes.cursor_shape);
    if (!src.saved_visible) out += "\x1b[?25h";
    if (src.saved_blink) out += "\x1b[?12l";
  }
  r.LastGlyph(src, shown);
  r.SetPen(Pen{});
  if (modes.scroll_top > 0) out += ScrollRegionSequence(modes, primary.rows());

  // In origin mode with margins in force, columns count from the left
  // margin and the cursor cannot be put outside the margins (setting mode
  // 69 brings it inside too). A left margin past a narrow screen leaves
  // the cursor left of it: that cursor is placed while the margins are
  // not in force, which they come into last.
  int origin_row = (*modes.Dec(6) && modes.scroll_top > 0) ? modes.scroll_top - 1 : 0;
  bool origin_cols = *modes.Dec(6) && *modes.Dec(69) && modes.margin_left > 0;
  int origin_col = origin_cols ? modes.margin_left - 1 : 0;
  int last_col = origin_cols && modes.margin_right > 0 ? std::min(modes.margin_right, cols) - 1 : cols - 1;
  bool margins_last = origin_cols && src.cursor_col < origin_col;
  for (const DecMode& m : kTrackedDecModes) {
    bool on = *modes.Dec(m.number);
    if (on == m.on_at_start || m.number == 66 || (margins_last && m.number == 69)) continue;
    fmt::format_to(it, "\x1b[?{}{}", m.number, on ? 'h' : 'l');
  }
  if (margins_last) {
    origin_col = 0;
    last_col = cols - 1;
  }

  // The cursor, relative to the scroll region in origin mode. When it
  // waits to wrap, or a combining character would join the last character,
  // that character is written again to get there.
  bool rewrite = false;
  // A cursor that waits to wrap is on the character; one a resize left past
  // the columns a row of double size shows no longer waits.
  bool phantom = src.phantom && src.cursor_row == src.glyph_row && src.cursor_col == src.glyph_col;
  if (src.glyph_width > 0 && src.glyph_row < shown.rows() && src.glyph_col < shown.cols() &&
      src.cursor_row == src.glyph_row) {
    // Only while the cell still holds that character: libvterm joins
    // to the character it wrote, wherever that has gone since.
    const Cell& cell = shown.At(src.glyph_row, src.glyph_col);
    RowView view = shown.View(src.glyph_row);
    int width = cell.wide() ? 2 : TooWide(view, cols) ? std::max(Width(cell.ch), 1) : 1;
    bool joins = phantom || src.cursor_col == src.glyph_col + src.glyph_width;
    rewrite = joins && cell.ch == src.glyph_ch && width == src.glyph_width && src.glyph_col >= origin_col &&
              src.glyph_col <= last_col;
  }
  // The character waited after is gone (an erase keeps the wait, and
  // shifts bring in other cells) while the terminal still waits to wrap:
  // what the cell holds now is written there to get the wait, a blank as a
  // space erased again. So too where a narrower screen cut the two-column
  // character waited after, which leaves the cursor waiting on the last
  // column.
  bool refill = !rewrite && phantom && src.phantom_wraps && *modes.Dec(7) &&
                src.glyph_row < shown.rows() && src.glyph_col == cols - 1 && src.glyph_col >= origin_col &&
                src.glyph_col <= last_col && src.glyph_row >= origin_row &&
                shown.row(src.glyph_row).line_size == LineSize::kNormal;
  if (refill) {
    const Cell& cell = shown.At(src.glyph_row, src.glyph_col);
    refill = cell.ch != kWideTail && !cell.wide() && !TooWide(shown.View(src.glyph_row), cols);
  }
  // The size of the cursor's row, set last when the cursor is past what it
  // shows (MoveTo).
  LineSize cursor_row_size = LineSize::kNormal;
  LineSize glyph_size = rewrite ? shown.row(src.glyph_row).line_size : LineSize::kNormal;
  if (rewrite && TooWide(shown.View(src.glyph_row), cols)) {
    // Written from the row above, as the rows were; not where that row is
    // out of reach or its line feed would scroll.
    int above = src.glyph_row - 1;
    int bottom = (modes.scroll_bottom > 0 ? std::min(modes.scroll_bottom, shown.rows()) : shown.rows()) - 1;
    rewrite = shown.row(src.glyph_row).line_size == LineSize::kNormal && above >= origin_row &&
              above != bottom;
    if (rewrite) fmt::format_to(it, "\x1b[{};1H", above - origin_row + 1);
  } else if (rewrite && !phantom && src.cursor_col >= ShownColumns(glyph_size, cols)) {
    // Just after a character at the end of a row of double size, past
    // what the row shows: written while the row is of normal size.
    r.NormalSize(src.glyph_row - origin_row);
    fmt::format_to(it, "\x1b[{};{}H", src.glyph_row - origin_row + 1, src.glyph_col - origin_col + 1);
    cursor_row_size = glyph_size;
  } else if (rewrite) {
    fmt::format_to(it, "\x1b[{};{}H", src.glyph_row - origin_row + 1, src.glyph_col - origin_col + 1);
  }
  // libvterm does not wrap text at the right margin, so text can take the
  // cursor past it: the cells from the margin up to the cursor are written
  // again, when they hold text that can be.
  int past_from = -1;
  if (!rewrite && origin_cols && !margins_last && src.cursor_col > last_col && src.cursor_col < cols &&
      src.cursor_row < shown.rows() && shown.row(src.cursor_row).line_size == LineSize::kNormal) {
    RowView view = shown.View(src.cursor_row);
    past_from = last_col;
    if (view.cells[past_from].ch == kWideTail && past_from > origin_col) --past_from;
    for (int c = past_from; c < src.cursor_col && past_from >= 0;) {
      const Cell& cell = view.cells[c];
      int w = cell.wide() ? 2 : 1;
      if (cell.ch == kBlank || cell.ch == kWideTail || c + w > src.cursor_col) past_from = -1;
      c += w;
    }
  }
  if (refill) {
    RowView view = shown.View(src.glyph_row);
    const Cell& cell = shown.At(src.glyph_row, src.glyph_col);
    fmt::format_to(it, "\x1b[{};{}H", src.glyph_row - origin_row + 1, src.glyph_col - origin_col + 1);
    if (cell.ch == kBlank) {
      r.SetPen(view.PenOf(cell));
      out += " \x1b[1X";
    } else {
      r.Glyph(view, src.glyph_col);
    }
  } else if (rewrite) {
    // Written without autowrap, it leaves the cursor on the character
    // rather than waiting to wrap.
    bool stays = phantom && !src.phantom_wraps && *modes.Dec(7);
    if (stays) out += "\x1b[?7l";
    r.Glyph(shown.View(src.glyph_row), src.glyph_col);
    if (stays) out += "\x1b[?7h";
  } else if (past_from >= 0) {
    RowView view = shown.View(src.cursor_row);
    fmt::format_to(it, "\x1b[{};{}H", src.cursor_row - origin_row + 1, past_from - origin_col + 1);
    for (int c = past_from; c < src.cursor_col; c += view.cells[c].wide() ? 2 : 1) r.Glyph(view, c);
  } else {
    cursor_row_size = r.MoveTo(shown, src.cursor_row, std::max(src.cursor_col, 0), origin_row, origin_col, true);
  }
  if (margins_last) out += "\x1b[?69h";

  if (modes.insert) out += "\x1b[4h";
  if (modes.newline) out += "\x1b[20h";
  if (*modes.Dec(66)) out += "\x1b=";
  static constexpr char kDesignators[4] = {'(', ')', '*', '+'};
  for (int g = 0; g < 4; ++g) {
    if (modes.charsets[g] != 'B') fmt::format_to(it, "\x1b{}{}", kDesignators[g], modes.charsets[g]);
  }
  switch (modes.shift) {
    case 1: out += "\x0e"; break;
    case 2: out += "\x1bn"; break;
    case 3: out += "\x1bo"; break;
    default: break;
  }
  r.SetPen(src.pen);
  r.SetLineSize(cursor_row_size);
  // libvterm takes a C1 code point as text of width -1, which leaves a
  // cursor on the first column off the screen until the next control
  // sequence: written as many times, from the first column. A terminal
  // that takes it as a control does nothing on this one (PAD).
  for (int c = src.cursor_col; c < 0; ++c) out += "\xc2\x80";
  out += src.pending;
  r.Finish();
}

}  // namespace corvane::vt
