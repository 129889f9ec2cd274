// Bytes from a session host, fed to the attach client's relay in pieces
// whose size the first byte chooses. What the relay writes to the terminal
// must equal what a straightforward reading of the whole input gives, and
// it must end exactly when that reading ends.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/session/attach/relay.h"
#include "core/internal/sys/fd.h"
#include "fuzz/fuzz_util.h"

namespace attach = corvane::session::attach;

namespace {

// The screen bytes and whether the stream ended, read in one go.
struct Expected {
  std::string out;
  bool ended = false;
};

Expected Model(std::string_view in) {
  Expected e;
  bool cleared = false, seen = false, replaying = false;
  while (in.size() >= 5) {
    auto kind = static_cast<uint8_t>(in[0]);
    uint32_t n = 0;
    for (int i = 1; i < 5; ++i) n = n << 8 | static_cast<unsigned char>(in[i]);
    if (n > (1u << 20)) {
      e.ended = true;
      return e;
    }
    if (kind == 2) {
      if (!replaying && seen) {
        e.out += "\x1b" "c";
      } else if (!cleared) {
        e.out += "\x1b[H\x1b[2J";
      }
      cleared = replaying = true;
    } else if (kind == 3) {
      seen = true;
      replaying = false;
    }
    in.remove_prefix(5);
    std::string_view payload = in.substr(0, n);
    if (kind == 2 || kind == 3) e.out += payload;
    in.remove_prefix(payload.size());
    if (payload.size() < n) return e;
    if (kind == 5) {
      e.ended = true;
      return e;
    }
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t step = data[0] % 16 + 1;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  corvane::sys::Fd out(memfd_create("screen", MFD_CLOEXEC));
  if (!out) corvane::fuzz::Fail("memfd_create");
  attach::Relay relay(out.get(), true);
  bool ended = false;
  for (size_t at = 0; at < in.size() && !ended; at += step) ended = relay.Feed(in.substr(at, step)).has_value();
  (void)relay.Closed();

  Expected want = Model(in);
  if (ended != want.ended) corvane::fuzz::Fail("relay ended differently");
  std::string got(static_cast<size_t>(lseek(out.get(), 0, SEEK_END)), '\0');
  if (pread(out.get(), got.data(), got.size(), 0) != static_cast<ssize_t>(got.size())) corvane::fuzz::Fail("pread");
  if (got != want.out) corvane::fuzz::Fail("relay wrote other bytes");
  return 0;
}
