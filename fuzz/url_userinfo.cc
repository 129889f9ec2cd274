// MaskURLUserinfo on arbitrary text that git or a script printed. Masking
// its own result changes nothing (no credential survives one pass), and
// text without an "@" comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/daemon/url_mask.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string masked = corvane::daemon::MaskURLUserinfo(text);
  if (corvane::daemon::MaskURLUserinfo(masked) != masked) corvane::fuzz::Fail("a second pass masked more");
  if (text.find('@') == std::string_view::npos && masked != text) corvane::fuzz::Fail("text without @ changed");
  return 0;
}
