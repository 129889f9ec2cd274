// The price keeper's status file: what ParseStatus accepts formats back into
// text that parses to the same status.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/pricing/status.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  auto s = pricing::ParseStatus(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!s.ok()) return 0;
  std::string text = pricing::FormatStatus(*s);
  auto again = pricing::ParseStatus(text);
  if (!again.ok()) fuzz::Fail("status does not parse in its own form: " + text);
  if (pricing::FormatStatus(*again) != text) fuzz::Fail("status formats two ways: " + text);
  return 0;
}
