// ParseStat on arbitrary /proc/PID/stat text: a process chooses its own
// name, blanks and parentheses included.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/internal/procinfo/procinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)corvane::procinfo::ParseStat(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
