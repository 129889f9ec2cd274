// ParseDuration on any text; what it accepts formats back to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/clock/duration.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = clock::ParseDuration(text);
  if (!d.ok()) return 0;
  std::string formatted = clock::FormatDuration(*d);
  auto again = clock::ParseDuration(formatted);
  if (!again.ok()) fuzz::Fail("formatted duration does not parse: " + formatted);
  if (*again != *d) fuzz::Fail("formatted duration parses to another value: " + formatted);
  return 0;
}
