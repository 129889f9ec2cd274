// Internal to the attach package: the session-to-terminal direction. The
// bytes read from the socket, in pieces of any size, become writes to the
// output: frames are split without copying, payloads written as they come
// (several at once with writev), a replay starts on a clean screen.
#ifndef CORVANE_SESSION_ATTACH_RELAY_H_
#define CORVANE_SESSION_ATTACH_RELAY_H_

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/internal/errs/result.h"
#include "core/internal/session/attach/attach.h"
#include "core/internal/session/stream/frame.h"

namespace corvane::session::attach {

class Relay {
 public:
  // out_is_terminal: whether the first replay must clear the screen first.
  Relay(int out, bool out_is_terminal) : out_(out), cleared_(!out_is_terminal) {}

  // Takes the next bytes read from the session and writes what they carry
  // to out (write errors are ignored). Returns nothing while the session
  // goes on; once it is over, the end: Exited with the code of an exit
  // frame, or "read from session: stream: payload of N bytes exceeds
  // maximum 1048576", or "decode exit: ...". Bytes after the end are not
  // looked at.
  std::optional<errs::Result<Result>> Feed(std::string_view bytes);

  // The end when the stream stops (end of file, or the connection was
  // closed): "session closed" between frames, else "read from session:
  // stream: read header: unexpected EOF" or "... read payload: ...".
  errs::Error Closed() const;

 private:
  void BeginFrame();
  void FinishFrame();
  void Queue(std::string_view bytes);
  void Flush();

  int out_;
  // Screen state: whether the screen was cleared for a replay, whether
  // live output was seen, whether the last frame was a replay.
  bool cleared_;
  bool seen_data_ = false;
  bool replaying_ = false;

  unsigned char header_[stream::HeaderSize];
  size_t header_len_ = 0;
  bool in_frame_ = false;
  uint8_t kind_ = 0;
  uint32_t length_ = 0;
  uint32_t remaining_ = 0;
  unsigned char exit_[4];

  std::optional<errs::Result<Result>> end_;
  std::vector<iovec> iov_;
};

}  // namespace corvane::session::attach

#endif  // CORVANE_SESSION_ATTACH_RELAY_H_
