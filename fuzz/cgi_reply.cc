// ParseCgiReply on arbitrary program output: a parsed reply has a status
// in range, no framing headers, and a body that is the tail of the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/github/cgi_reply.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto reply = github::ParseCgiReply(text);
  if (!reply.ok()) return 0;
  if (reply->status < 100 || reply->status > 599) fuzz::Fail("status out of range");
  if (!text.ends_with(reply->body)) fuzz::Fail("body is not the input's tail");
  for (const auto& [name, value] : reply->headers) {
    if (name.empty() || name.find('\n') != std::string::npos || value.find('\n') != std::string::npos) {
      fuzz::Fail("header spans lines");
    }
  }
  return 0;
}
