// DecodeEvent on any line of the hook fallback file. An event read encodes
// again, and the encoded line reads back as the same event.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/hooks/event.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto ev = hooks::DecodeEvent(line);
  if (!ev.ok()) return 0;
  std::string encoded = hooks::EncodeEvent(*ev);
  auto again = hooks::DecodeEvent(encoded);
  if (!again.ok()) fuzz::Fail("an encoded event does not decode: " + encoded);
  if (hooks::EncodeEvent(*again) != encoded) fuzz::Fail("event changes on a round trip: " + encoded);
  return 0;
}
