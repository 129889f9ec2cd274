#include "core/internal/vt/modes.h"

namespace corvane::vt {
namespace {

int Slot(int mode) {
  for (size_t i = 0; i < kTrackedDecModes.size(); ++i) {
    if (kTrackedDecModes[i].number == mode) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

Modes::Modes() {
  for (size_t i = 0; i < kTrackedDecModes.size(); ++i) {
    if (kTrackedDecModes[i].on_at_start) dec_bits |= 1u << i;
  }
}

std::optional<bool> Modes::Dec(int mode) const {
  int slot = Slot(mode);
  if (slot < 0) return std::nullopt;
  return (dec_bits >> slot & 1) != 0;
}

void Modes::SetDec(int mode, bool on) {
  int slot = Slot(mode);
  if (slot < 0) return;
  if (on) {
    dec_bits |= 1u << slot;
  } else {
    dec_bits &= ~(1u << slot);
  }
}

}  // namespace corvane::vt
