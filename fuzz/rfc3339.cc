// ParseRFC3339 on any text; what it accepts formats, in both forms, back
// into text that parses to the same instant.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/clock/rfc3339.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = clock::ParseRFC3339(text);
  if (!t.ok()) return 0;
  std::string nano = clock::FormatRFC3339Nano(*t);
  auto again = clock::ParseRFC3339(nano);
  if (!again.ok()) fuzz::Fail("formatted time does not parse: " + nano);
  if (*again != *t) fuzz::Fail("formatted time parses to another instant: " + nano);
  std::string plain = clock::FormatRFC3339(*t);
  auto seconds = clock::ParseRFC3339(plain);
  if (!seconds.ok() || *seconds != clock::Time::FromUnix(t->Unix(), 0)) {
    fuzz::Fail("whole-second form does not parse back: " + plain);
  }
  return 0;
}
