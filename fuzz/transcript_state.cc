// Stored transcript state: what ParseState accepts formats back into text
// that parses to the same state.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/transcript/state.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  auto s = transcript::ParseState(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!s.ok()) return 0;
  std::string text = transcript::FormatState(*s);
  auto again = transcript::ParseState(text);
  if (!again.ok() || !(*again == *s)) fuzz::Fail("state does not survive its JSON form: " + text);
  if (transcript::FormatState(*again) != text) fuzz::Fail("state formats two ways: " + text);
  return 0;
}
