// Bytes from an attach peer, read from a socket by a decoder that reads
// ahead (the first byte chooses how far). The frames it returns must
// re-encode to the bytes the peer sent, in order, with nothing skipped; a
// stream it does not refuse ends at the last whole frame.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/session/stream/decoder.h"
#include "core/internal/sys/fd.h"
#include "core/internal/sys/io.h"
#include "fuzz/fuzz_util.h"

namespace stream = corvane::session::stream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small enough to sit in the socket at once.
  if (size == 0 || size > 32768) return 0;
  size_t ahead = size_t{data[0]} * 4 + 1;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) corvane::fuzz::Fail("socketpair");
  corvane::sys::Fd peer(fds[0]), conn(fds[1]);
  if (!corvane::sys::WriteAll(peer.get(), in).ok()) corvane::fuzz::Fail("write");
  peer.reset();

  stream::Decoder dec(ahead);
  std::string seen;
  // Each call takes a frame or finds a short read: a bound well past both.
  for (size_t i = 0; i < 2 * in.size() + 4; ++i) {
    auto f = dec.ReadFrom(conn.get());
    if (!f.ok()) {
      if (f.error() == stream::ErrEOF && seen != in) corvane::fuzz::Fail("clean end before the last bytes");
      return 0;
    }
    if (!*f) continue;
    if (!stream::KnownKind((*f)->kind)) corvane::fuzz::Fail("unknown kind returned");
    auto h = stream::Header((*f)->kind, (*f)->payload.size());
    seen.append(h.data(), h.size()).append((*f)->payload);
    if (in.substr(0, seen.size()) != seen) corvane::fuzz::Fail("frames do not re-encode to the bytes sent");
  }
  corvane::fuzz::Fail("no end");
}
