// A terminal fed any program output, in two writes cut where the first byte
// says and resized between them to the size the next two bytes give (up to
// 100x40); its screen must be the one shown when every character goes
// through libvterm (none written directly), and its replay must feed into a
// fresh terminal of the same size. No write may keep it busy for long: run it
// with a short -timeout (fuzz/run uses 10 s; 2 s finds stalls sooner).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/vt/terminal.h"
#include "fuzz/fuzz_util.h"

namespace {

corvane::vt::Terminal NewTerminal(bool direct_text = true, uint16_t cols = 20, uint16_t rows = 6) {
  corvane::vt::Options o;
  o.direct_text = direct_text;
  o.cols = cols;
  o.rows = rows;
  o.scrollback_bytes = 4096;
  auto t = corvane::vt::Terminal::New(o);
  if (!t.ok()) corvane::fuzz::Fail("new terminal: " + t.error().message());
  return std::move(*t);
}

void SameScreen(const corvane::vt::Terminal& a, const corvane::vt::Terminal& b) {
  const corvane::vt::Screen* sa = a.Alternate() ? a.Alternate() : &a.Primary();
  const corvane::vt::Screen* sb = b.Alternate() ? b.Alternate() : &b.Primary();
  if ((a.Alternate() == nullptr) != (b.Alternate() == nullptr)) corvane::fuzz::Fail("a different screen shown");
  if (a.CursorRow() != b.CursorRow() || a.CursorCol() != b.CursorCol()) corvane::fuzz::Fail("cursors differ");
  for (int r = 0; r < sa->rows(); ++r) {
    for (int c = 0; c < sa->cols(); ++c) {
      // Pens by what they are: each terminal numbers its own.
      const corvane::vt::Cell& ca = sa->At(r, c);
      const corvane::vt::Cell& cb = sb->At(r, c);
      if (ca.ch != cb.ch || (ca.bits & ~corvane::vt::Cell::kPenMask) != (cb.bits & ~corvane::vt::Cell::kPenMask) ||
          !(sa->PenAt(r, c) == sb->PenAt(r, c))) {
        corvane::fuzz::Fail("cells differ");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::string_view out(reinterpret_cast<const char*>(data) + 3, size - 3);
  size_t cut = out.empty() ? 0 : data[0] % (out.size() + 1);
  const auto cols = static_cast<uint16_t>(1 + data[1] % 100);
  const auto rows = static_cast<uint16_t>(1 + data[2] % 40);
  corvane::vt::Terminal term = NewTerminal();
  corvane::vt::Terminal through_libvterm = NewTerminal(false);
  for (corvane::vt::Terminal* t : {&term, &through_libvterm}) {
    t->Write(out.substr(0, cut));
    if (auto err = t->Resize(cols, rows); !err.ok()) corvane::fuzz::Fail("resize: " + err.message());
    t->Write(out.substr(cut));
  }
  SameScreen(term, through_libvterm);
  auto replay = term.Snapshot();
  if (!replay.ok()) return 0;  // an unfinished sequence that cannot be replayed
  corvane::vt::Terminal fresh = NewTerminal(true, cols, rows);
  fresh.Write(*replay);
  (void)fresh.Snapshot();
  return 0;
}
