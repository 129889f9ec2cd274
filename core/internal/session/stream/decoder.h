// Decoder: frames read piece by piece, as they arrive on a non-blocking
// descriptor (or as bytes handed in). It takes only the bytes of the frame
// it is reading, and checks each header as soon as it is complete: an
// unknown kind or a length over MaxPayload is refused before any payload
// byte is read or allocated. After a refusal the stream is out of step and
// the caller closes it. A payload's room grows as its bytes come, so a
// header claiming 1 MiB holds only 64 KiB until more arrives.
//
// A decoder made with a read-ahead (a size) reads up to that many bytes at
// once instead, keeping those of later frames for the next calls: one read
// for a small frame and the ones behind it. A refused header still
// allocates nothing. A read that comes back short has emptied the
// descriptor, so the call that next runs out of kept bytes returns nullopt
// without asking it again; the caller waits for readiness as before, and
// looks at Buffered when it stops calling before that.
//
//   stream::Decoder dec;
//   for (;;) {   // when fd is readable
//     auto f = dec.ReadFrom(fd);
//     if (!f.ok()) return Close(f.error());   // ErrEOF: closed between frames
//     if (!*f) break;                         // nothing more for now
//     Handle(std::move(**f));
//   }
//
// Not thread-safe; one decoder per connection.
#ifndef CORVANE_SESSION_STREAM_DECODER_H_
#define CORVANE_SESSION_STREAM_DECODER_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "core/internal/errs/result.h"
#include "core/internal/session/stream/frame.h"

namespace corvane::session::stream {

class Decoder {
 public:
  Decoder() = default;
  explicit Decoder(size_t read_ahead) : read_ahead_(read_ahead) {}
  Decoder(Decoder&&) = default;
  Decoder& operator=(Decoder&&) = default;

  // Reads from fd until a frame is complete or fd has nothing more now,
  // and returns the frame, or nullopt to wait until fd is readable. Errors:
  //   ErrEOF itself when the stream ends between frames
  //   stream: read header: <reason or unexpected EOF>
  //   stream: read payload: <reason or unexpected EOF>
  //   and those of Feed
  errs::Result<std::optional<Frame>> ReadFrom(int fd);

  // Takes bytes of the current frame from data, no more than it lacks, and
  // returns how many it took. Errors (then every later call fails too):
  //   stream: payload of N bytes exceeds maximum 1048576
  //   stream: unknown frame kind N
  errs::Result<size_t> Feed(std::string_view data);

  // Whether a whole frame is there; Take hands it out and starts the next.
  bool Ready() const { return ready_; }
  Frame Take();

  // Whether part of a frame has been read (an end now is unexpected).
  bool Partial() const { return have_ > 0 || ready_; }

  // Whether bytes read ahead wait here: more frames may be complete
  // without the descriptor becoming readable again.
  bool Buffered() const { return kept_begin_ < kept_end_; }

 private:
  // Where the next bytes of the frame go, and how many it still lacks.
  char* Space(size_t* want);
  // n bytes were put at Space.
  errs::Error Commit(size_t n);

  char header_[HeaderSize] = {};
  size_t have_ = 0;  // bytes of the current frame, header included
  size_t length_ = 0;  // its payload's length, once the header is in
  bool in_payload_ = false;
  bool ready_ = false;
  Frame frame_;
  errs::Error broken_;

  size_t read_ahead_ = 0;
  std::unique_ptr<char[]> kept_;  // read_ahead_ bytes, once needed
  size_t kept_begin_ = 0;
  size_t kept_end_ = 0;
  bool drained_ = false;  // the last read was short
};

}  // namespace corvane::session::stream

#endif  // CORVANE_SESSION_STREAM_DECODER_H_
