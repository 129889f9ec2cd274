// The answer headers the HTTPS transport reads: token expiry and scopes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/github/http_transport.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)github::ParseExpiry(text);
  for (const std::string& scope : github::ParseScopes(text)) {
    if (scope.empty()) fuzz::Fail("empty scope");
    if (scope.find(',') != std::string::npos) fuzz::Fail("comma in scope");
  }
  return 0;
}
