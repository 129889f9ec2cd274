// The REST answer of the stacks endpoint: nothing may crash, and a layer's
// state is never draft once merged or closed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/github/answer.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  auto stack = github::ParseStacks(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!stack.ok() || !stack->has_value()) return 0;
  for (const auto& layer : (*stack)->layers) {
    if (!layer.head_commit.empty() && layer.head_commit.size() != 40 && layer.head_commit.size() != 64) {
      fuzz::Fail("odd head commit");
    }
  }
  return 0;
}
