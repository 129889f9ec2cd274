// A price file through Filter and Parse: the filtered text filters to
// itself, and every parsed model prices a response with non-negative,
// finite rates.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/pricing/price_file.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto filtered = pricing::Filter(text);
  if (!filtered.ok()) return 0;
  auto again = pricing::Filter(*filtered);
  if (!again.ok() || *again != *filtered) fuzz::Fail("filtered text does not filter to itself");
  auto table = pricing::Parse(*filtered);
  if (!table.ok()) return 0;
  for (const auto& [name, model] : table->Models) {
    pricing::Usage u;
    u.Model = name;
    u.Input = u.Output = u.CacheRead = u.CacheWrite5m = u.CacheWrite1h = 1000;
    auto cost = table->Cost(u);
    if (!cost || !std::isfinite(*cost) || *cost < 0) fuzz::Fail("bad cost for " + name);
  }
  return 0;
}
