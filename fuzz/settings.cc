// The setting validators on any text: the first byte picks one. A value a
// validator accepts comes back in normal form, which it accepts unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/settings/validate.h"
#include "fuzz/fuzz_util.h"

namespace {

using corvane::errs::Result;

// Runs the validator that which selects. The remainder folds every byte onto a case, with 6
// falling to default: byte 9 gives 2, the duration check with the widest bounds, while byte 8
// gives 1, the same check held to 1h through 720h.
Result<std::string> Validate(uint8_t which, std::string_view text) {
  using namespace corvane;
  using namespace std::chrono_literals;
  switch (which % 7) {
    case 0:
      return settings::ValidateBool(text);
    case 1:
      return settings::ValidateDuration(text, 1h, 720h);
    case 2:
      return settings::ValidateDuration(text, clock::Duration::zero(), clock::Duration::max());
    case 3:
      return settings::ValidateEnum(text, {"ctrl-space", "none"});
    case 4:
      return settings::ValidatePlanName(text);
    case 5:
      return settings::ValidatePlanPrice(text);
    default:
      return settings::ValidateBundleIDs(text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The size test above must come first, since data[0] is read as the selector. A one-byte input
  // validates empty text.
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto normal = Validate(data[0], text);
  if (!normal.ok()) return 0;
  // The same selector byte is needed here, as a normal form is only promised to the validator that
  // made it.
  auto again = Validate(data[0], *normal);
  if (!again.ok()) corvane::fuzz::Fail("normal form refused: " + *normal);
  if (*again != *normal) corvane::fuzz::Fail("normal form not stable: " + *normal + " -> " + *again);
  return 0;
}
