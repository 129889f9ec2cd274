// Program output routed in pieces whose sizes the first bytes choose. The
// router must hold at most its bounds, keep its wait positions inside each
// piece and in order, and pass output without ESC through whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/session/stream/filter.h"
#include "fuzz/fuzz_util.h"

namespace stream = corvane::session::stream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t step = static_cast<size_t>(data[0]) * 64 + data[1] + 1;
  std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);
  stream::QueryRouter r;
  for (size_t at = 0; at < in.size(); at += step) {
    std::string piece(in.substr(at, step));
    stream::Routed out = r.Route(corvane::loop::Chunk(piece));
    size_t last = 0;
    for (size_t w : r.Waits()) {
      if (w > piece.size() || w < last) corvane::fuzz::Fail("wait position out of order or range");
      last = w;
    }
    if (out.broadcast.size() > piece.size() + 4096 + 64 || out.active.size() > piece.size() + 4096 + 64) {
      corvane::fuzz::Fail("output larger than the input and what was held");
    }
  }
  std::string rest = r.Flush();
  if (rest.size() > 4096) corvane::fuzz::Fail("more than 4096 bytes held");
  stream::Routed plain = r.Route(corvane::loop::Chunk(std::string("plain")));
  if (plain.broadcast.view() != "plain" || plain.active.view() != "plain") corvane::fuzz::Fail("flush left state");
  return 0;
}
