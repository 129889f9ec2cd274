/*
 * Turns sizes and exit codes into fixed big-endian payloads and back. All fields wider than a byte
 * pass through Put16 and Get16, the exit code as two halves. Decoding checks the length before
 * touching a byte, and the dimensions after; encoding checks nothing.
 */
#include "core/internal/session/stream/payload.h"

namespace corvane::session::stream {

namespace {

void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// The caller must make sure that at + 1 is inside p. The casts to unsigned char keep bytes of 0x80
// and above from turning negative where char is signed: 03 e8 has to give 1000.
uint16_t Get16(std::string_view p, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(p[at]) << 8 | static_cast<unsigned char>(p[at + 1]));
}

}  // namespace

std::string Hello::MarshalBinary() const {
  std::string out(1, static_cast<char>(version));
  Put16(out, cols);
  Put16(out, rows);
  return out;
}

errs::Result<Hello> Hello::UnmarshalBinary(std::string_view payload) {
  if (payload.size() < 5) return errs::Errorf("stream: hello payload is {} bytes, want at least 5", payload.size());
  Hello h{static_cast<uint8_t>(payload[0]), Get16(payload, 1), Get16(payload, 3)};
  if (h.cols > MaxDimension || h.rows > MaxDimension) {
    return errs::Errorf("stream: hello of {}x{} exceeds maximum {}x{}", h.cols, h.rows, MaxDimension, MaxDimension);
  }
  return h;
}

std::string Resize::MarshalBinary() const {
  std::string out;
  Put16(out, cols);
  Put16(out, rows);
  return out;
}

errs::Result<Resize> Resize::UnmarshalBinary(std::string_view payload) {
  if (payload.size() < 4) return errs::Errorf("stream: resize payload is {} bytes, want at least 4", payload.size());
  Resize r{Get16(payload, 0), Get16(payload, 2)};
  if (r.cols > MaxDimension || r.rows > MaxDimension) {
    return errs::Errorf("stream: resize to {}x{} exceeds maximum {}x{}", r.cols, r.rows, MaxDimension, MaxDimension);
  }
  return r;
}

std::string Exit::MarshalBinary() const {
  // Made unsigned so that the shift is plain bit movement; -1 travels as ff ff ff ff.
  auto v = static_cast<uint32_t>(code);
  std::string out;
  Put16(out, static_cast<uint16_t>(v >> 16));
  Put16(out, static_cast<uint16_t>(v));
  return out;
}

errs::Result<Exit> Exit::UnmarshalBinary(std::string_view payload) {
  if (payload.size() < 4) return errs::Errorf("stream: exit payload is {} bytes, want at least 4", payload.size());
  // The first half is widened to 32 bits before the shift. Exit code 130 arrives as the halves 0
  // and 0x82.
  uint32_t v = uint32_t{Get16(payload, 0)} << 16 | Get16(payload, 2);
  return Exit{static_cast<int32_t>(v)};
}

}  // namespace corvane::session::stream
