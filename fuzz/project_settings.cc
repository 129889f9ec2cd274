// The stored project settings decoder on any text: it either refuses with
// its own prefix or gives settings that encode to a text decoding to the
// same settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/strfmt/utf8.h"
#include "core/internal/workspace/effective.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto settings = workspace::DecodeSettings(text);
  if (!settings.ok()) {
    if (!settings.error().message().starts_with("decode project settings: ")) {
      fuzz::Fail("refusal without its prefix: " + settings.error().message());
    }
    return 0;
  }
  std::string encoded = workspace::EncodeSettings(*settings);
  auto again = workspace::DecodeSettings(encoded);
  if (!again.ok()) fuzz::Fail("encoded settings do not decode: " + encoded);
  // The encoder writes invalid UTF-8 as U+FFFD, so only valid texts must
  // survive unchanged.
  bool valid = strfmt::ValidUTF8(settings->Setup) && strfmt::ValidUTF8(settings->Teardown) &&
               strfmt::ValidUTF8(settings->Agent) && strfmt::ValidUTF8(settings->ApprovedSetup) &&
               strfmt::ValidUTF8(settings->ApprovedTeardown);
  for (const std::string& f : settings->CopyFiles) valid = valid && strfmt::ValidUTF8(f);
  if (valid && !(*again == *settings)) fuzz::Fail("round trip changes the settings: " + encoded);
  return 0;
}
