/*
 * Splits the session's byte stream into frames and passes their payloads on to the output. Feed
 * alternates between two states: it collects a header, which BeginFrame decodes, then consumes the
 * payload until FinishFrame goes back to headers. All progress lives in members, so a header or
 * payload may be cut at any byte between calls. Screen sequences and payload pieces gather in iov_
 * and go out together in Flush. Once end_ is set, parsing stops and further calls return the same
 * end.
 */
#include "core/internal/session/attach/relay.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/internal/session/stream/frame.h"
#include "core/internal/session/stream/payload.h"
#include "core/internal/sys/io.h"

namespace corvane::session::attach {

namespace {

constexpr std::string_view kReset = "\x1b" "c";
constexpr std::string_view kClear = "\x1b[H\x1b[2J";

// Writes all of iov to fd, waiting for a non-blocking one; gives up on an
// error, which the caller ignores.
void WriteAllV(int fd, iovec* iov, size_t n) {
  // The entries are edited in place, so the caller's array is used up by the call.
  while (n > 0) {
    ssize_t w = writev(fd, iov, static_cast<int>(std::min<size_t>(n, IOV_MAX)));
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return;
      pollfd p{fd, POLLOUT, 0};
      if (sys::RetryEINTR([&] { return poll(&p, 1, -1); }) < 0) return;
      continue;
    }
    auto done = static_cast<size_t>(w);
    // A short write can end inside an entry. With entries of 4 and 10 bytes and 6 written, the
    // first is skipped and the second moves on by 2, leaving 8.
    while (n > 0 && done >= iov->iov_len) {
      done -= iov->iov_len;
      ++iov;
      --n;
    }
    if (n > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
}

}  // namespace

std::optional<errs::Result<Result>> Relay::Feed(std::string_view bytes) {
  while (!bytes.empty() && !end_) {
    if (!in_frame_) {
      size_t n = std::min(sizeof header_ - header_len_, bytes.size());
      std::memcpy(header_ + header_len_, bytes.data(), n);
      header_len_ += n;
      bytes.remove_prefix(n);
      if (header_len_ == sizeof header_) BeginFrame();
      continue;
    }
    size_t n = std::min<size_t>(remaining_, bytes.size());
    if (kind_ == stream::KindData || kind_ == stream::KindReplay) Queue(bytes.substr(0, n));
    if (kind_ == stream::KindExit) {
      // Offset of this piece within the payload. A 4-byte exit read as 1 and then 3 bytes is
      // stored at 0 and then at 1; bytes past exit_ are dropped.
      size_t at = length_ - remaining_;
      if (at < sizeof exit_) std::memcpy(exit_ + at, bytes.data(), std::min(n, sizeof exit_ - at));
    }
    remaining_ -= static_cast<uint32_t>(n);
    bytes.remove_prefix(n);
    if (remaining_ == 0) FinishFrame();
  }
  // iov_ points into the caller's bytes, so it must be written out before returning, also when an
  // end was found.
  Flush();
  return end_;
}

errs::Error Relay::Closed() const {
  if (in_frame_) return errs::New("read from session: stream: read payload: unexpected EOF");
  if (header_len_ > 0) return errs::New("read from session: stream: read header: unexpected EOF");
  return errs::New("session closed");
}

void Relay::BeginFrame() {
  kind_ = header_[0];
  length_ = static_cast<uint32_t>(stream::PayloadLength(header_));
  if (length_ > stream::MaxPayload) {
    // header_len_ stays full here, so it is end_ that keeps Feed from looping without taking a
    // byte.
    end_ = errs::Errorf("read from session: stream: payload of {} bytes exceeds maximum {}", length_, stream::MaxPayload);
    return;
  }
  if (kind_ == stream::KindReplay) {
    // A replay after live output needs a full reset. Replay frames in a row are one picture, so
    // the later ones add no sequence.
    if (!replaying_ && seen_data_) {
      Queue(kReset);
    } else if (!cleared_) {
      Queue(kClear);
    }
    cleared_ = true;
    replaying_ = true;
  } else if (kind_ == stream::KindData) {
    seen_data_ = true;
    replaying_ = false;
  }
  in_frame_ = true;
  remaining_ = length_;
  // An empty payload brings no bytes to finish it in Feed; left open, the frame would make Closed
  // report a cut payload.
  if (remaining_ == 0) FinishFrame();
}

void Relay::FinishFrame() {
  in_frame_ = false;
  header_len_ = 0;
  if (kind_ != stream::KindExit) return;
  // Only the first bytes are kept: the rest do not count.
  std::string_view kept(reinterpret_cast<const char*>(exit_), std::min<size_t>(length_, sizeof exit_));
  auto exit = stream::Exit::UnmarshalBinary(kept);
  if (!exit.ok()) {
    end_ = errs::Errorf("decode exit: {}", exit.error());
    return;
  }
  end_ = Result{.Exited = true, .Code = exit->code};
}

void Relay::Queue(std::string_view bytes) {
  if (bytes.empty()) return;
  iov_.push_back({const_cast<char*>(bytes.data()), bytes.size()});
}

void Relay::Flush() {
  if (iov_.empty()) return;
  WriteAllV(out_, iov_.data(), iov_.size());
  iov_.clear();
}

}  // namespace corvane::session::attach
