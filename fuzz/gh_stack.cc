// The gh-stack file: nothing may crash, a file that parses has no empty
// branch names, and parsing is deterministic.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/ghstack/ghstack.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto stacks = ghstack::Parse(text);
  if (!stacks) return 0;
  for (const ghstack::Stack& s : *stacks) {
    for (const std::string& b : s.branches) {
      if (b.empty()) fuzz::Fail("empty branch name kept");
    }
  }
  if (ghstack::Parse(text) != stacks) fuzz::Fail("parse not deterministic");
  return 0;
}
