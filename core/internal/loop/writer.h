// Writer: the queue of bytes waiting to be written to one descriptor of a
// Loop, with a high-water mark for back-pressure.
//
//   loop::Writer out(*lp, conn.get());
//   out.OnPressure([&](bool full) { full ? PauseReading() : ResumeReading(); });
//   out.OnError([&](const errs::Error& err) { Drop(conn); });
//   out.Write(chunk);
//
// Write writes at once what the descriptor takes and queues the rest; the
// loop writes the queue as the descriptor becomes writable. Callbacks run
// on the loop's turn, never inside Write, so an owner may destroy its
// Writer from them. Everything here belongs to the loop's thread.
//
// The descriptor stays the owner's, who may also Watch it for kReadable
// (not for kWritable: the Writer has that). The Writer puts it in
// non-blocking mode. Sockets are written without SIGPIPE; a pipe whose
// reader has gone raises SIGPIPE unless the process ignores it
// (sig::IgnoreSigpipe).
#ifndef CORVANE_LOOP_WRITER_H_
#define CORVANE_LOOP_WRITER_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <string_view>

#include "core/internal/errs/error.h"
#include "core/internal/loop/chunk.h"
#include "core/internal/loop/loop.h"

namespace corvane::loop {

// The peer went away (EPIPE, ECONNRESET); the error's text says which:
// "write: broken pipe", "write: connection reset by peer".
inline const errs::Error ErrPeerGone = errs::New("loop: peer went away");

struct WriterLimits {
  // Full once more than high bytes wait; no longer full at low or fewer.
  size_t high = 1 << 20;
  size_t low = 256 << 10;
};

class Writer {
 public:
  Writer(Loop& loop, int fd, WriterLimits limits = {});
  // Drops whatever still waits.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Called with true when the queue grows past the high mark, with false
  // when it then drains to the low mark. A change that is undone before the
  // loop's turn is not reported.
  void OnPressure(std::function<void(bool full)> f) { on_pressure_ = std::move(f); }
  // Called once when a write fails; the queue is dropped and later writes
  // are ignored. The error wraps ErrPeerGone for EPIPE and ECONNRESET, and
  // reads "write: <reason>" (or "watch descriptor <fd>: <reason>").
  void OnError(std::function<void(const errs::Error& err)> f) { on_error_ = std::move(f); }

  // Queues chunk (shared, not copied) or bytes; bytes are copied only when
  // the descriptor does not take them all at once. Empty ones are ignored;
  // so is everything after a failure. Writes are never refused: the owner
  // decides what to do when Full.
  void Write(Chunk chunk);
  void Write(std::string_view bytes);
  // Drops the queued chunks that have not begun to be written; a chunk
  // partly written is finished, so the stream stays whole.
  void Discard();

  // Bytes waiting.
  size_t Buffered() const { return buffered_; }
  // Whether the queue is past the high mark (and not yet back to the low).
  bool Full() const { return full_; }
  // The failure, or nil.
  const errs::Error& error() const { return error_; }

 private:
  friend class Loop;

  bool Waiting() const { return !queue_.empty() && error_.ok(); }
  // Writes from the queue until it is empty or the descriptor is full.
  void Flush();
  void Fail(int errnum);
  void Account();
  // Runs the callbacks owed; may destroy this Writer.
  void Deliver();

  Loop& loop_;
  int fd_;
  WriterLimits limits_;
  bool socket_ = false;
  std::deque<Chunk> queue_;
  size_t offset_ = 0;  // bytes of queue_.front() already written
  size_t buffered_ = 0;
  bool full_ = false;
  bool reported_full_ = false;
  errs::Error error_;
  bool error_reported_ = false;
  bool noticed_ = false;  // a Deliver is asked for
  std::function<void(bool)> on_pressure_;
  std::function<void(const errs::Error&)> on_error_;
};

}  // namespace corvane::loop

#endif  // CORVANE_LOOP_WRITER_H_
