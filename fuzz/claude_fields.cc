// Claude Code lines through the fast field scan and the full parser: a line
// the scan accepts must be accepted by the parser with the same fields.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/transcript/claude_fields.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  transcript::ClaudeFields scanned, parsed;
  if (!transcript::ScanClaudeFields(line, scanned)) return 0;
  if (!transcript::ParseClaudeFields(line, parsed)) fuzz::Fail("the scan accepts what the parser refuses");
  if (!(scanned == parsed)) fuzz::Fail("the scan and the parser give different fields");
  return 0;
}
