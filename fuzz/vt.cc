// A terminal fed any program output, in two writes cut where the first byte
// says; its screen must be the one shown when every character goes through
// libvterm (none written directly), and its replay must feed into a fresh
// terminal of the same size. No write may keep it busy for long: run it
// with a short -timeout (fuzz/run uses 10 s; 2 s finds stalls sooner).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/vt/terminal.h"
#include "fuzz/fuzz_util.h"

namespace {

corvane::vt::Terminal NewTerminal(bool direct_text = true) {
  corvane::vt::Options o;
  o.direct_text = direct_text;
  o.cols = 20;
  o.rows = 6;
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
      if (!(sa->At(r, c) == sb->At(r, c))) corvane::fuzz::Fail("cells differ");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view out(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t cut = out.empty() ? 0 : data[0] % (out.size() + 1);
  corvane::vt::Terminal term = NewTerminal();
  term.Write(out.substr(0, cut));
  term.Write(out.substr(cut));
  corvane::vt::Terminal through_libvterm = NewTerminal(false);
  through_libvterm.Write(out.substr(0, cut));
  through_libvterm.Write(out.substr(cut));
  SameScreen(term, through_libvterm);
  auto replay = term.Snapshot();
  if (!replay.ok()) return 0;  // an unfinished sequence that cannot be replayed
  corvane::vt::Terminal fresh = NewTerminal();
  fresh.Write(*replay);
  (void)fresh.Snapshot();
  return 0;
}
