#include "core/internal/vt/modes.h"

#include <fmt/format.h>

namespace corvane::vt {
Modes::Modes() {
  for (size_t i = 0; i < kTrackedDecModes.size(); ++i) {
    if (kTrackedDecModes[i].on_at_start) dec_bits |= 1u << i;
  }
}

void Modes::SetDec(int mode, bool on) {
  int slot = DecSlot(mode);
  if (slot < 0) return;
  if (on) {
    dec_bits |= 1u << slot;
  } else {
    dec_bits &= ~(1u << slot);
  }
}

std::string ScrollRegionSequence(const Modes& m, int rows) {
  if (m.scroll_top == 0) return "\x1b[r";
  if (m.scroll_bottom == 0) return fmt::format("\x1b[{}r", m.scroll_top);
  // A region from the first to the last row given as such would be read as
  // none: given past the last row, it is clamped to it and kept.
  int bottom = m.scroll_top == 1 && m.scroll_bottom == rows ? rows + 1 : m.scroll_bottom;
  return fmt::format("\x1b[{};{}r", m.scroll_top, bottom);
}

}  // namespace corvane::vt
