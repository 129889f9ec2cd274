// A project's stored settings on any text: decoding never crashes, a
// refusal says where, and what decodes encodes to text that decodes to the
// same encoding again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/workspace/project_settings.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto s = workspace::DecodeSettings(text);
  if (!s.ok()) {
    if (!s.error().message().starts_with("decode project settings: ")) fuzz::Fail("refusal: " + s.error().message());
    return 0;
  }
  const std::string once = workspace::EncodeSettings(*s);
  auto back = workspace::DecodeSettings(once);
  if (!back.ok()) fuzz::Fail("own encoding does not decode: " + once);
  if (workspace::EncodeSettings(*back) != once) fuzz::Fail("encoding is not stable: " + once);
  return 0;
}
