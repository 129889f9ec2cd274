// A terminal that attaches late, as the application's pane does after a
// restart: a host fed program output and resized, then a view of the
// host's size, cleared and fed the host's replay, then both fed the same
// output and resized alike. The view must show the host's screens
// (characters, pens, wide and combining characters, line sizes), cursor,
// pen, modes and colours after the replay, the host's scrollback too, and
// the same screens after every step that follows.
//
// Input: a byte for the host's columns and one for its rows, then steps,
// each a byte for the length of its output, the output, and a byte that
// says whether a resize follows: 0 for none, else the columns, with the
// next byte for the rows. A step of length 255 is the attach. Columns
// come from 1 to 8 for a byte below 128, and up to 100 above, so that
// narrow screens are reached often.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/internal/vt/terminal.h"
#include "core/internal/vt/width.h"
#include "fuzz/fuzz_util.h"

namespace {

using corvane::fuzz::Fail;
using corvane::vt::Cell;
using corvane::vt::RowView;
using corvane::vt::Screen;
using corvane::vt::Terminal;

constexpr int64_t kScrollback = 1 << 20;

uint16_t Cols(uint8_t b) { return static_cast<uint16_t>(b < 128 ? 1 + b % 8 : 1 + (b - 128) % 100); }
uint16_t Rows(uint8_t b) { return static_cast<uint16_t>(1 + b % 30); }

Terminal NewTerminal(uint16_t cols, uint16_t rows, bool view) {
  corvane::vt::Options o;
  o.cols = cols;
  o.rows = rows;
  o.scrollback_bytes = kScrollback;
  if (view) {
    o.keep_history_text = true;
    o.answers = corvane::vt::Answers::kView;
  }
  auto t = Terminal::New(o);
  if (!t.ok()) Fail("new terminal: " + t.error().message());
  return std::move(*t);
}

Cell Next(RowView row, int c) { return c + 1 < static_cast<int>(row.cells.size()) ? row.cells[c + 1] : Cell{}; }

// The columns a row shows: a row of double size from a wider screen keeps
// cells that the screen's width no longer shows, which a replay cannot draw.
// kept: a row of scrollback, kept at the width it left the screen with: a
// two-column character that the row's end cuts in half comes back blank,
// and one that took the one column of a narrow screen comes back taking
// two, as text can only be written on a wider one.
void SameRow(RowView a, RowView b, int cols, const std::string& what, bool kept = false) {
  if (a.line_size != b.line_size) Fail(what + ": line sizes differ");
  for (int c = 0; c < corvane::vt::ShownColumns(a.line_size, cols); ++c) {
    Cell ca = c < static_cast<int>(a.cells.size()) ? a.cells[c] : Cell{};
    Cell cb = c < static_cast<int>(b.cells.size()) ? b.cells[c] : Cell{};
    int at_col = c;
    std::string at = what + " column " + std::to_string(c);
    if (kept && ca.wide() && c + 1 == corvane::vt::ShownColumns(a.line_size, cols)) {
      ca = Cell{};  // cut in half by the row's end, as a resize cuts it on the screen
    } else if (kept && !ca.wide() && ca.ch == cb.ch && corvane::vt::Width(ca.ch) == 2 && c + 1 < cols &&
        Next(a, c).ch == corvane::vt::kBlank && Next(b, c).ch == corvane::vt::kWideTail) {
      ca.bits |= Cell::kWideBit;
      ++c;  // the two-column character's right half, a blank on the left
    }
    if (ca.ch != cb.ch) Fail(at + ": characters differ");
    // Pens by what they are: each terminal numbers its own.
    if (!(a.PenOf(ca) == b.PenOf(cb))) Fail(at + ": pens differ");
    if (ca.wide() != cb.wide() || ca.combining() != cb.combining()) Fail(at + ": widths or marks differ");
    if (ca.combining() && a.MarksAt(at_col) != b.MarksAt(at_col)) Fail(at + ": combining characters differ");
  }
}

void SameScreen(const Screen& a, const Screen& b, const std::string& what) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) Fail(what + ": sizes differ");
  for (int r = 0; r < a.rows(); ++r) SameRow(a.View(r), b.View(r), a.cols(), what + " row " + std::to_string(r));
}

// history: the scrollback too, which a replay draws at the width of its
// screen; later resizes cut the two alike no more.
void SameState(const Terminal& host, const Terminal& view, bool history, const std::string& when) {
  SameScreen(host.Primary(), view.Primary(), when + ": primary screen");
  if ((host.Alternate() == nullptr) != (view.Alternate() == nullptr)) Fail(when + ": a different screen shown");
  if (host.Alternate() != nullptr) SameScreen(*host.Alternate(), *view.Alternate(), when + ": alternate screen");
  if (history) {
    if (host.History().size() != view.History().size()) Fail(when + ": scrollbacks differ in length");
    for (size_t i = 0; i < host.History().size(); ++i) {
      SameRow(host.History().at(i), view.History().at(i), host.Primary().cols(),
              when + ": scrollback row " + std::to_string(i), true);
    }
  }
  if (host.CursorRow() != view.CursorRow() || host.CursorCol() != view.CursorCol()) Fail(when + ": cursors differ");
  if (!(host.CurrentPen() == view.CurrentPen())) Fail(when + ": pens differ");
  if (!(host.TrackedModes() == view.TrackedModes())) Fail(when + ": modes differ");
  if (!(host.Colors() == view.Colors())) Fail(when + ": colours differ");
}

// The input, step by step.
class Steps {
 public:
  Steps(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  bool Done() const { return p_ >= end_; }
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  std::string_view Output(size_t n) {
    n = std::min(n, static_cast<size_t>(end_ - p_));
    std::string_view out(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return out;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Steps in(data + 2, size - 2);
  Terminal host = NewTerminal(Cols(data[0]), Rows(data[1]), false);
  std::optional<Terminal> view;
  int step = 0;
  while (!in.Done()) {
    uint8_t len = in.Byte();
    std::string when = "step " + std::to_string(step++);
    if (len == 255 && !view) {
      auto replay = host.Snapshot();
      if (!replay.ok()) return 0;  // an unfinished sequence too long to carry
      view.emplace(NewTerminal(static_cast<uint16_t>(host.Primary().cols()),
                               static_cast<uint16_t>(host.Primary().rows()), true));
      view->Write("\x1b[H\x1b[2J" + *replay);
      SameState(host, *view, true, when + ", the replay");
      continue;
    }
    std::string_view out = in.Output(len);
    host.Write(out);
    if (view) view->Write(out);
    if (uint8_t c = in.Byte(); c != 0) {
      uint16_t cols = Cols(c);
      uint16_t rows = Rows(in.Byte());
      if (auto err = host.Resize(cols, rows); !err.ok()) Fail("resize: " + err.message());
      if (view) {
        if (auto err = view->Resize(cols, rows); !err.ok()) Fail("resize: " + err.message());
      }
    }
    if (view) SameState(host, *view, false, when);
  }
  return 0;
}
