// A checksum of a terminal's screen, so that a benchmark can show every
// byte reached it: two terminals fed the same output end with the same sum.
#ifndef CORVANE_BENCH_SCREEN_SUM_H_
#define CORVANE_BENCH_SCREEN_SUM_H_

#include <cstdint>

#include "core/internal/vt/terminal.h"

namespace corvane::bench {

// FNV-1a over what each cell shows: character, colours and attributes.
inline uint64_t ScreenSum(const vt::Terminal& t) {
  const vt::Screen& s = t.Alternate() ? *t.Alternate() : t.Primary();
  uint64_t sum = 1469598103934665603ull;
  auto mix = [&sum](uint64_t v) { sum = (sum ^ v) * 1099511628211ull; };
  auto color = [](const vt::Color& c) { return uint64_t{c.kind} << 24 | c.r << 16 | c.g << 8 | c.b; };
  for (int r = 0; r < s.rows(); ++r) {
    for (int c = 0; c < s.cols(); ++c) {
      const vt::Cell& cell = s.At(r, c);
      const vt::Pen& pen = s.PenAt(r, c);
      mix(cell.ch);
      mix(color(pen.fg) << 32 | color(pen.bg));
      mix(pen.attrs | (cell.bits & ~vt::Cell::kPenMask));
    }
  }
  mix(static_cast<uint64_t>(t.CursorRow()) << 32 | static_cast<uint64_t>(t.CursorCol()));
  return sum;
}

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_SCREEN_SUM_H_
