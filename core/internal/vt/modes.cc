#include "core/internal/vt/modes.h"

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

}  // namespace corvane::vt
