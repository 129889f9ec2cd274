// Bytes from an attach peer, fed to the frame decoder in pieces whose size
// the first byte chooses. Every frame it returns must have a known kind and
// a payload within the limit and re-encode to exactly the bytes it came
// from; the payload decoders must take any payload.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/session/stream/decoder.h"
#include "core/internal/session/stream/payload.h"
#include "fuzz/fuzz_util.h"

namespace stream = corvane::session::stream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t step = data[0] % 16 + 1;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  stream::Decoder dec;
  size_t used = 0;
  size_t start = 0;  // where the frame being read began
  while (used < in.size()) {
    if (!dec.Partial()) start = used;
    auto n = dec.Feed(in.substr(used, step));
    if (!n.ok()) return 0;  // refused: the stream is closed
    if (*n == 0) corvane::fuzz::Fail("decoder took nothing");
    used += *n;
    if (!dec.Ready()) continue;
    stream::Frame f = dec.Take();
    if (!stream::KnownKind(f.kind)) corvane::fuzz::Fail("unknown kind returned");
    if (f.payload.size() > stream::MaxPayload) corvane::fuzz::Fail("payload over the limit");
    auto h = stream::Header(f.kind, f.payload.size());
    if (in.substr(start, used - start) != std::string(h.data(), h.size()) + f.payload) {
      corvane::fuzz::Fail("frame does not re-encode to its bytes");
    }
    (void)stream::Hello::UnmarshalBinary(f.payload);
    (void)stream::Resize::UnmarshalBinary(f.payload);
    (void)stream::Exit::UnmarshalBinary(f.payload);
  }
  return 0;
}
