// The payloads of the hello, resize and exit frames. Integers are big-
// endian; bytes past a payload's minimum length are ignored when decoding.
// A size may have 0 columns or rows (the host leaves its size as it is)
// but neither above MaxDimension.
//
//   auto hello = stream::Hello::UnmarshalBinary(frame.payload);
//   if (!hello.ok()) ...   // "stream: hello payload is 4 bytes, want at least 5"
//   stream::Write(fd, {stream::KindResize, stream::Resize{120, 40}.MarshalBinary()});
#ifndef CORVANE_SESSION_STREAM_PAYLOAD_H_
#define CORVANE_SESSION_STREAM_PAYLOAD_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/errs/result.h"

namespace corvane::session::stream {

// The protocol version a client sends in its hello. The host accepts any.
inline constexpr uint8_t Version = 1;

// The most columns, and the most rows, a terminal may have: beyond any real
// screen, and small enough that a screen of that size costs the host little.
// Every size that comes from outside (attach frames, the host's options,
// session creation) is held to it.
inline constexpr uint16_t MaxDimension = 1000;

// The client's first frame: its terminal's size. 5 bytes.
struct Hello {
  uint8_t version = Version;
  uint16_t cols = 0;
  uint16_t rows = 0;

  std::string MarshalBinary() const;
  // "stream: hello payload is N bytes, want at least 5"
  // "stream: hello of CxR exceeds maximum 1000x1000"
  static errs::Result<Hello> UnmarshalBinary(std::string_view payload);
};

// The client terminal's new size. 4 bytes.
struct Resize {
  uint16_t cols = 0;
  uint16_t rows = 0;

  std::string MarshalBinary() const;
  // "stream: resize payload is N bytes, want at least 4"
  // "stream: resize to CxR exceeds maximum 1000x1000"
  static errs::Result<Resize> UnmarshalBinary(std::string_view payload);
};

// The session command's exit code, the host's last frame. 4 bytes, signed.
struct Exit {
  int32_t code = 0;

  std::string MarshalBinary() const;
  // "stream: exit payload is N bytes, want at least 4"
  static errs::Result<Exit> UnmarshalBinary(std::string_view payload);
};

}  // namespace corvane::session::stream

#endif  // CORVANE_SESSION_STREAM_PAYLOAD_H_
