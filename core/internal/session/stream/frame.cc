/*
 * Moves single frames over a blocking descriptor. Write checks the size and joins header and
 * payload in one buffer; Read takes the header first, checks the length in it and only then reads
 * the payload. Both hold the payload to the same limit.
 */
#include "core/internal/session/stream/frame.h"

#include "core/internal/sys/io.h"

namespace corvane::session::stream {

namespace {

errs::Error TooLarge(size_t length) {
  return errs::Errorf("stream: payload of {} bytes exceeds maximum {}", length, MaxPayload);
}

}  // namespace

// Relies on the kinds being consecutive numbers from KindHello to KindExit.
bool KnownKind(Kind kind) { return kind >= KindHello && kind <= KindExit; }

// The shifts put the highest byte first: a length of 1048576 (0x100000) becomes 00 10 00 00 after
// the kind.
std::array<char, HeaderSize> Header(Kind kind, size_t length) {
  auto n = static_cast<uint32_t>(length);
  return {static_cast<char>(kind), static_cast<char>(n >> 24), static_cast<char>(n >> 16),
          static_cast<char>(n >> 8), static_cast<char>(n)};
}

errs::Error Write(int fd, const Frame& frame) {
  if (frame.payload.size() > MaxPayload) return TooLarge(frame.payload.size());
  std::string buf;
  buf.reserve(HeaderSize + frame.payload.size());
  auto h = Header(frame.kind, frame.payload.size());
  buf.append(h.data(), h.size());
  buf.append(frame.payload);
  if (errs::Error err = sys::WriteAll(fd, buf)) return errs::Errorf("stream: write frame: {}", err);
  return {};
}

errs::Result<Frame> Read(int fd) {
  unsigned char h[HeaderSize];
  auto n = sys::ReadFull(fd, reinterpret_cast<char*>(h), HeaderSize);
  if (!n.ok()) return errs::Errorf("stream: read header: {}", n.error());
  if (*n == 0) return ErrEOF;
  if (*n < HeaderSize) return errs::Errorf("stream: read header: {}", ErrUnexpectedEOF);
  size_t length = PayloadLength(h);
  // Has to come before the resize, or the peer's header would decide how much memory is allocated.
  if (length > MaxPayload) return TooLarge(length);
  Frame f;
  f.kind = h[0];
  if (length == 0) return f;
  f.payload.resize(length);
  n = sys::ReadFull(fd, f.payload.data(), length);
  if (!n.ok()) return errs::Errorf("stream: read payload: {}", n.error());
  if (*n < length) return errs::Errorf("stream: read payload: {}", ErrUnexpectedEOF);
  return f;
}

}  // namespace corvane::session::stream
