/*
 * Sends bytes to a non-blocking descriptor and queues what it does not take. Both Write overloads
 * try the descriptor themselves only when the queue is empty, which keeps the stream in order;
 * after that the loop drives Flush. Account then compares the state with what was last reported
 * and asks the loop for a turn, on which Deliver runs the callbacks. Deliver touches no member
 * after a callback, since the Writer may be gone by then.
 */
#include "core/internal/loop/writer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "core/internal/sys/error.h"
#include "core/internal/sys/io.h"

namespace corvane::loop {

namespace {

// Chunks handed to one system call.
constexpr int kBatch = 64;

// One gathering write: on a socket without SIGPIPE and without blocking.
ssize_t WriteV(int fd, bool socket, iovec* iov, int n) {
  // writev takes no flags, so here not blocking depends on the O_NONBLOCK set by the constructor.
  if (!socket) return writev(fd, iov, n);
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = static_cast<size_t>(n);
  return sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

Writer::Writer(Loop& loop, int fd, WriterLimits limits) : loop_(loop), fd_(fd), limits_(limits) {
  struct stat st {};
  socket_ = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  (void)loop_.SetWriter(fd_, this);  // nothing to watch yet: cannot fail
}

Writer::~Writer() {
  queue_.clear();
  (void)loop_.SetWriter(fd_, nullptr);
}

void Writer::Write(std::string_view bytes) {
  if (bytes.empty() || !error_.ok()) return;
  if (queue_.empty()) {
    // Nothing waits: the bytes go straight from the caller's buffer, and
    // only what the descriptor does not take now is copied into the queue.
    iovec one{const_cast<char*>(bytes.data()), bytes.size()};
    ssize_t w = sys::RetryEINTR([&] { return WriteV(fd_, socket_, &one, 1); });
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      Fail(errno);
      Account();
      return;
    }
    if (w > 0) bytes.remove_prefix(static_cast<size_t>(w));
    if (bytes.empty()) return;
  }
  // Also reached with nothing written, after EAGAIN. If 60 of 100 bytes were taken, only the last
  // 40 are copied.
  Write(Chunk(std::string(bytes)));
}

void Writer::Write(Chunk chunk) {
  if (chunk.empty() || !error_.ok()) return;
  // Taken before the push: only a queue that was empty needs a first Flush and a Resync. Otherwise
  // the loop already has this descriptor to flush.
  const bool idle = queue_.empty();
  buffered_ += chunk.size();
  queue_.push_back(std::move(chunk));
  if (idle) {
    Flush();
    if (Waiting()) {
      // Without the loop watching, the queue would never drain, so a failure here counts as a
      // failed write and reaches OnError the same way.
      if (errs::Error err = loop_.Resync(fd_)) {
        error_ = err;
        queue_.clear();
        buffered_ = 0;
      }
    }
  }
  Account();
}

void Writer::Discard() {
  if (queue_.empty()) return;
  size_t keep = offset_ > 0 ? 1 : 0;
  while (queue_.size() > keep) {
    buffered_ -= queue_.back().size();
    queue_.pop_back();
  }
  if (keep == 1) buffered_ = queue_.front().size() - offset_;
  if (queue_.empty()) {
    offset_ = 0;
    (void)loop_.Resync(fd_);
  }
  Account();
}

void Writer::Flush() {
  while (Waiting()) {
    iovec iov[kBatch];
    int n = 0;
    for (auto it = queue_.begin(); it != queue_.end() && n < kBatch; ++it, ++n) {
      std::string_view bytes = it->view();
      if (n == 0) bytes.remove_prefix(offset_);
      iov[n].iov_base = const_cast<char*>(bytes.data());
      iov[n].iov_len = bytes.size();
    }
    ssize_t w = WriteV(fd_, socket_, iov, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) Fail(errno);
      break;
    }
    size_t left = static_cast<size_t>(w);
    buffered_ -= left;
    // Walks the written bytes off the front. With chunks of 100 (30 already sent) and 50, a write
    // of 90 finishes the first 70, pops that chunk and leaves offset_ at 20 in the second. A chunk
    // written to its end is popped, so offset_ stays below the front's size.
    while (left > 0) {
      size_t rest = queue_.front().size() - offset_;
      if (left < rest) {
        offset_ += left;
        break;
      }
      left -= rest;
      offset_ = 0;
      queue_.pop_front();
    }
  }
  if (!Waiting()) (void)loop_.Resync(fd_);
  Account();
}

void Writer::Fail(int errnum) {
  errs::Error err = sys::Errno("write", errnum);
  if (errnum == EPIPE || errnum == ECONNRESET) err = errs::Join(err.message(), {ErrPeerGone});
  error_ = err;
  queue_.clear();
  offset_ = 0;
  buffered_ = 0;
}

// Between the two marks full_ keeps its value, so a queue hovering near one mark does not flip it
// repeatedly. noticed_ limits the requests to one until Deliver runs.
void Writer::Account() {
  if (!full_ && buffered_ > limits_.high) full_ = true;
  if (full_ && buffered_ <= limits_.low) full_ = false;
  if (noticed_) return;
  if (full_ != reported_full_ || (!error_.ok() && !error_reported_)) {
    noticed_ = true;
    loop_.Notice(fd_);
  }
}

void Writer::Deliver() {
  // Cleared before the callbacks, so that a Write made inside one can ask for another turn.
  noticed_ = false;
  // The callbacks are copied: one may destroy this Writer.
  if (!error_.ok()) {
    if (error_reported_) return;
    error_reported_ = true;
    errs::Error err = error_;
    if (auto f = on_error_) f(err);
    return;
  }
  if (full_ == reported_full_) return;
  reported_full_ = full_;
  bool full = full_;
  if (auto f = on_pressure_) f(full);
}

}  // namespace corvane::loop
