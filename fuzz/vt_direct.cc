// The virtual terminal's own path against libvterm alone: program output
// fed to a terminal that does text, line moves, cursor and erase sequences
// and SGR itself and to one that sends every byte through libvterm must
// leave the same screens (characters, colours, attributes, combining
// marks, line sizes, soft wraps), scrollback, cursor, pen, modes, replay
// and replies to queries.
//
// Input: a byte for the columns, one for the rows, one for where the
// output is cut into two writes, then the output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/vt/terminal.h"
#include "fuzz/fuzz_util.h"

namespace {

using corvane::fuzz::Fail;
using corvane::vt::Cell;
using corvane::vt::RowView;
using corvane::vt::Screen;
using corvane::vt::Terminal;

Terminal NewTerminal(uint16_t cols, uint16_t rows, bool direct_text, std::string* replies) {
  corvane::vt::Options o;
  o.direct_text = direct_text;
  o.write_pty = [replies](std::string_view reply) { replies->append(reply); };
  o.cols = cols;
  o.rows = rows;
  o.scrollback_bytes = 8192;
  auto t = Terminal::New(o);
  if (!t.ok()) Fail("new terminal: " + t.error().message());
  return std::move(*t);
}

std::string Where(const std::string& what, int row, int col) {
  return what + " row " + std::to_string(row) + " column " + std::to_string(col);
}

void SameRow(RowView a, RowView b, const std::string& what, int row) {
  // A row may hold blank cells past its last written one, or not.
  if (a.UsedCells() != b.UsedCells()) Fail(what + " row " + std::to_string(row) + ": lengths differ");
  if (a.wrapped != b.wrapped) Fail(what + " row " + std::to_string(row) + ": soft wraps differ");
  if (a.line_size != b.line_size) Fail(what + " row " + std::to_string(row) + ": line sizes differ");
  for (size_t c = 0; c < std::max(a.cells.size(), b.cells.size()); ++c) {
    Cell ca = c < a.cells.size() ? a.cells[c] : Cell{};
    Cell cb = c < b.cells.size() ? b.cells[c] : Cell{};
    // Each terminal numbers its own pens.
    const corvane::vt::Pen& pa = a.PenOf(ca);
    const corvane::vt::Pen& pb = b.PenOf(cb);
    int col = static_cast<int>(c);
    if (ca.ch != cb.ch) Fail(Where(what, row, col) + ": characters differ");
    if (!(pa.fg == pb.fg) || !(pa.bg == pb.bg) || !(pa.underline == pb.underline)) {
      Fail(Where(what, row, col) + ": colours differ");
    }
    if (pa.attrs != pb.attrs || ca.wide() != cb.wide() || ca.combining() != cb.combining()) {
      Fail(Where(what, row, col) + ": attributes differ");
    }
    if (ca.combining() && a.MarksAt(col) != b.MarksAt(col)) {
      Fail(Where(what, row, col) + ": combining characters differ");
    }
  }
}

void SameScreen(const Screen& a, const Screen& b, const std::string& what) {
  for (int r = 0; r < a.rows(); ++r) SameRow(a.View(r), b.View(r), what, r);
}

void SameState(Terminal& a, Terminal& b) {
  SameScreen(a.Primary(), b.Primary(), "primary screen");
  if ((a.Alternate() == nullptr) != (b.Alternate() == nullptr)) Fail("a different screen shown");
  if (a.Alternate() != nullptr) SameScreen(*a.Alternate(), *b.Alternate(), "alternate screen");
  if (a.History().size() != b.History().size()) Fail("scrollbacks differ in length");
  for (size_t i = 0; i < a.History().size(); ++i) {
    SameRow(a.History().at(i), b.History().at(i), "scrollback", static_cast<int>(i));
  }
  if (a.CursorRow() != b.CursorRow() || a.CursorCol() != b.CursorCol()) Fail("cursors differ");
  if (!(a.CurrentPen() == b.CurrentPen())) Fail("pens differ");
  if (!(a.TrackedModes() == b.TrackedModes())) Fail("modes differ");
  auto ra = a.Snapshot();
  auto rb = b.Snapshot();
  if (ra.ok() != rb.ok()) Fail("one replay failed");
  if (ra.ok() && *ra != *rb) Fail("replays differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  auto cols = static_cast<uint16_t>(1 + data[0] % 100);
  auto rows = static_cast<uint16_t>(1 + data[1] % 30);
  std::string_view out(reinterpret_cast<const char*>(data) + 3, size - 3);
  size_t cut = out.empty() ? 0 : data[2] % (out.size() + 1);
  std::string direct_replies, alone_replies;
  Terminal direct = NewTerminal(cols, rows, true, &direct_replies);
  Terminal alone = NewTerminal(cols, rows, false, &alone_replies);
  for (Terminal* t : {&direct, &alone}) {
    t->Write(out.substr(0, cut));
    t->Write(out.substr(cut));
  }
  SameState(direct, alone);
  if (direct_replies != alone_replies) Fail("replies differ");
  return 0;
}
