// Frames: what the attach socket carries between the session host and each
// attached terminal, in both directions. A frame is a 5-byte header (the
// kind, then the payload length as 32 bits big-endian) and the payload:
//
//   01 00 00 00 05 01 00 50 00 18    a hello from an 80x24 terminal
//
// No magic, checksum or padding; frames follow each other directly. A
// payload is at most MaxPayload bytes, so a reader never allocates more
// than 1 MiB for one frame. An empty data frame from the host marks a
// resynchronisation: the replay frames after it redraw the screen afresh.
//
//   if (errs::Error err = stream::Write(fd, {stream::KindData, "ls\r"})) ...
//   auto f = stream::Read(fd);
//   if (!f.ok() && f.error() == stream::ErrEOF) ...  // closed between frames
//
// Write and Read are for blocking descriptors and keep no state; two
// frames must not be written at once on one connection. Non-blocking
// readers use Decoder (decoder.h).
#ifndef CORVANE_SESSION_STREAM_FRAME_H_
#define CORVANE_SESSION_STREAM_FRAME_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/internal/errs/result.h"

namespace corvane::session::stream {

using Kind = uint8_t;

inline constexpr Kind KindHello = 1;   // client to host: Hello
inline constexpr Kind KindReplay = 2;  // host to client: a piece of a screen redraw
inline constexpr Kind KindData = 3;    // typed bytes, or the program's output
inline constexpr Kind KindResize = 4;  // client to host: Resize
inline constexpr Kind KindExit = 5;    // host to client: Exit

inline constexpr size_t HeaderSize = 5;
inline constexpr size_t MaxPayload = 1 << 20;

// The end of a stream between two frames: a normal close, never wrapped.
inline const errs::Error ErrEOF = errs::New("EOF");
// The end of a stream inside a frame.
inline const errs::Error ErrUnexpectedEOF = errs::New("unexpected EOF");

struct Frame {
  Kind kind = 0;
  std::string payload;
};

// Whether kind is one of the five above.
bool KnownKind(Kind kind);

// The header of a frame of this kind and payload length (at most
// MaxPayload; the caller checks).
std::array<char, HeaderSize> Header(Kind kind, size_t length);

// The payload length a whole header gives (not checked against MaxPayload).
inline size_t PayloadLength(const void* header) {
  auto* h = static_cast<const unsigned char*>(header);
  return size_t{h[1]} << 24 | size_t{h[2]} << 16 | size_t{h[3]} << 8 | size_t{h[4]};
}

// Writes the frame with one write call. Errors:
//   stream: payload of N bytes exceeds maximum 1048576   (nothing written)
//   stream: write frame: <reason>
errs::Error Write(int fd, const Frame& frame);

// Reads one frame; the kind is not checked. Errors:
//   ErrEOF itself when the stream ends before the first header byte
//   stream: read header: <reason or unexpected EOF>
//   stream: payload of N bytes exceeds maximum 1048576   (payload not read)
//   stream: read payload: <reason or unexpected EOF>
errs::Result<Frame> Read(int fd);

}  // namespace corvane::session::stream

#endif  // CORVANE_SESSION_STREAM_FRAME_H_
