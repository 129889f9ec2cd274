/*
 * Accepts connections on a Unix socket, holds each one until its HTTP/2 preface has arrived, and
 * then gives the descriptor away through hooks_.hand. Admit enters a connection, Peek checks its
 * first bytes, and Drop closes one that was not handed over. After the hand-over the descriptor
 * belongs to the receiver: this class just watches for the end, and Ended removes the entry
 * without closing anything. mu_ guards the tables and state_, and is released before a hook is
 * called.
 */
#include "core/internal/rpc/conn_watch.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/internal/sys/error.h"

namespace corvane::rpc {

namespace {

// What an HTTP/2 client sends first.
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// The pause after failed accepts doubles from 5 ms: 10, 20 and so on to 640, then stays at 1 s.
constexpr clock::Duration kMinAcceptBackoff = std::chrono::milliseconds(5);
constexpr clock::Duration kMaxAcceptBackoff = std::chrono::seconds(1);

// Compares the identity of the open file, since a descriptor number alone may have passed to
// another file.
bool SameSocket(int fd, dev_t dev, ino_t ino) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

}  // namespace

// Registers three descriptors with the loop and takes back the earlier ones when a later one
// fails. The callbacks hold a plain pointer to the object, which stays valid because the object
// lives on the heap and its destructor unregisters them.
errs::Result<std::unique_ptr<ConnWatch>> ConnWatch::New(loop::Loop& loop, unixsock::PeerListener listener, int limit,
                                                        clock::Duration handshake, log::Logger logger, Hooks hooks) {
  std::unique_ptr<ConnWatch> w(
      new ConnWatch(loop, std::move(listener), limit, handshake, std::move(logger), std::move(hooks)));
  w->epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
  if (!w->epoll_) return errs::Errorf("rpc: watch connections: {}", sys::Errno("epoll_create1", errno));
  if (errs::Error err = w->hangups_.Open()) return errs::Errorf("rpc: watch connections: {}", err);
  if (errs::Error err = loop.Watch(w->epoll_.get(), loop::kReadable, [p = w.get()](uint32_t) { p->Ready(); })) {
    return errs::Errorf("rpc: watch connections: {}", err);
  }
  if (errs::Error err = loop.Watch(w->hangups_.fd(), loop::kReadable,
                                   [p = w.get()](uint32_t) { p->Ended(p->hangups_.Take()); })) {
    loop.Unwatch(w->epoll_.get());
    return errs::Errorf("rpc: watch connections: {}", err);
  }
  if (errs::Error err =
          loop.Watch(w->listener_.fd(), loop::kReadable, [p = w.get()](uint32_t) { p->Accept(); })) {
    loop.Unwatch(w->epoll_.get());
    loop.Unwatch(w->hangups_.fd());
    return errs::Errorf("rpc: watch connections: {}", err);
  }
  w->listening_ = true;
  return w;
}

ConnWatch::ConnWatch(loop::Loop& loop, unixsock::PeerListener listener, int limit, clock::Duration handshake,
                     log::Logger logger, Hooks hooks)
    : loop_(loop),
      listener_(std::move(listener)),
      limit_(limit),
      handshake_(handshake),
      logger_(std::move(logger)),
      hooks_(std::move(hooks)),
      backoff_(kMinAcceptBackoff) {
  state_.last_change = std::chrono::steady_clock::now();
}

ConnWatch::~ConnWatch() {
  if (listening_) loop_.Unwatch(listener_.fd());
  if (epoll_) loop_.Unwatch(epoll_.get());
  if (hangups_.fd() >= 0) loop_.Unwatch(hangups_.fd());
  std::lock_guard lock(mu_);
  for (auto& [number, c] : conns_) {
    // A connection handed over is the receiver's to close.
    if (c.handed) continue;
    loop_.Cancel(c.timer);
    close(c.fd);
  }
}

// Takes connections until none is waiting, so one wake-up serves a whole burst.
void ConnWatch::Accept() {
  for (;;) {
    // gRPC needs a non-blocking descriptor; a blocking one hangs silently.
    auto conn = listener_.AcceptNow(SOCK_NONBLOCK);
    if (!conn.ok()) {
      if (errs::Is(conn.error(), unixsock::ErrClosed)) return;
      // Running out of descriptors or memory passes; try again after a pause.
      logger_.Error("accept", {{"err", conn.error()}, {"retry_in", backoff_}});
      Pause();
      return;
    }
    if (!*conn) break;
    backoff_ = kMinAcceptBackoff;
    Admit(std::move(*conn));
  }
}

// Watches the listener for nothing until the timer fires; a connection still waiting would
// otherwise wake the loop again at once.
void ConnWatch::Pause() {
  (void)loop_.Modify(listener_.fd(), 0);
  loop_.After(backoff_, [this] {
    // The listener may have been closed during the pause.
    if (listening_) (void)loop_.Modify(listener_.fd(), loop::kReadable);
  });
  backoff_ = std::min(backoff_ * 2, kMaxAcceptBackoff);
}

// Owns conn until release below, so an early return closes it.
void ConnWatch::Admit(sys::Fd conn) {
  size_t open;
  {
    std::lock_guard lock(mu_);
    open = conns_.size();
  }
  if (open >= static_cast<size_t>(limit_)) {
    // At the limit, ends not yet noticed may still hold places, so these are cleared before the
    // connection is refused.
    Sweep(false);
    std::lock_guard lock(mu_);
    open = conns_.size();
  }
  if (open >= static_cast<size_t>(limit_)) {
    logger_.Warn("refusing connection", {{"err", "too many connections"}, {"limit", limit_}});
    return;
  }

  struct stat st;
  if (fstat(conn.get(), &st) != 0) return;  // cannot happen for a live socket; drops it
  uint64_t number;
  {
    std::lock_guard lock(mu_);
    // Numbers count up and are not reused as descriptors are, so a late event for a removed
    // connection finds no entry.
    number = ++last_;
  }
  // Edge-triggered while the preface comes in: a part of it stays readable
  // and must not wake the loop again until more arrives.
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.u64 = number;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, conn.get(), &ev) != 0) {
    logger_.Error("watch connection", {{"conn", number}, {"err", sys::Errno("epoll_ctl", errno)}});
    return;
  }
  // Bounds the time a silent client can hold a place. Peek cancels it at the hand-over, Drop on
  // closing.
  loop::TimerId timer = loop_.After(handshake_, [this, number] {
    logger_.Warn("closing connection", {{"err", "no HTTP/2 preface in time"}});
    Drop(number);
  });
  // From here the table entry owns the descriptor.
  int fd = conn.release();
  {
    std::lock_guard lock(mu_);
    conns_[number] = Conn{fd, st.st_dev, st.st_ino, false, timer};
    // May replace the entry of an older connection whose descriptor number was reused; Ended
    // allows for that.
    by_fd_[fd] = number;
    state_.open++;
    state_.last_change = std::chrono::steady_clock::now();
  }
  if (hooks_.changed) hooks_.changed();
  // The preface may be here already.
  Peek(number);
}

// Decides from the bytes received so far: wait for more, drop, or hand over. It does nothing for a
// number that is gone or already handed over, so callers may pass any number.
void ConnWatch::Peek(uint64_t number) {
  int fd;
  {
    std::lock_guard lock(mu_);
    auto it = conns_.find(number);
    if (it == conns_.end() || it->second.handed) return;
    fd = it->second.fd;
  }
  char buf[kPreface.size()];
  // Peeking leaves the bytes in the socket, since the receiver has to read the preface itself.
  ssize_t n = recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // Gone, failed, or not HTTP/2: gRPC would refuse it all the same.
  if (n <= 0 || std::memcmp(buf, kPreface.data(), static_cast<size_t>(n)) != 0) {
    Drop(number);
    return;
  }
  if (static_cast<size_t>(n) < kPreface.size()) return;

  // From here on only the end.
  if (errs::Error err = hangups_.Add(fd, number); err.ok()) {
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  } else {
    logger_.Warn("watching connections without AIO, their ends may be seen late", {{"err", err}});
    // Once, so that the registration needs no removal: gRPC may close the
    // descriptor, and its number be reused, at any time.
    epoll_event ev{};
    ev.events = EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = number;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &ev) != 0) {
      logger_.Error("watch connection", {{"conn", number}, {"err", sys::Errno("epoll_ctl", errno)}});
      Drop(number);
      return;
    }
  }
  loop::TimerId timer;
  {
    std::lock_guard lock(mu_);
    Conn& c = conns_[number];
    // Set before the hook runs, so that Drop leaves the descriptor alone and Number already knows
    // it.
    c.handed = true;
    timer = c.timer;
  }
  loop_.Cancel(timer);
  hooks_.hand(fd);
}

// Closes a connection that has not been handed over. The entry is taken out under the lock first,
// so a second call for the same number finds nothing and can't close a reused descriptor.
void ConnWatch::Drop(uint64_t number) {
  Conn c;
  {
    std::lock_guard lock(mu_);
    auto it = conns_.find(number);
    if (it == conns_.end() || it->second.handed) return;
    c = it->second;
    conns_.erase(it);
    by_fd_.erase(c.fd);
    state_.open--;
    state_.last_change = std::chrono::steady_clock::now();
  }
  loop_.Cancel(c.timer);
  epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, c.fd, nullptr);
  close(c.fd);
  if (hooks_.closed) hooks_.closed(number);
  if (hooks_.changed) hooks_.changed();
}

void ConnWatch::Ready() {
  epoll_event events[64];
  for (;;) {
    int n = epoll_wait(epoll_.get(), events, 64, 0);
    if (n <= 0) return;
    // Sorted out before any Peek: a connection that Peek hands over in this round had an event for
    // its data, not for its end, and must not be counted as ended.
    std::vector<uint64_t> ended;
    {
      std::lock_guard lock(mu_);
      for (int i = 0; i < n; i++) {
        // A copy: epoll_event is packed, so its u64 is not aligned for a
        // reference.
        const uint64_t number = events[i].data.u64;
        auto it = conns_.find(number);
        if (it != conns_.end() && it->second.handed) ended.push_back(it->first);
      }
    }
    // The others are still coming in.
    for (int i = 0; i < n; i++) Peek(events[i].data.u64);
    Ended(ended);
    // A full batch may have left events behind, so it asks again.
    if (n < 64) return;
  }
}

// Forgets connections that were handed over and have ended. It leaves their descriptors open or
// closed as they are, because those belong to the receiver.
void ConnWatch::Ended(const std::vector<uint64_t>& numbers) {
  if (numbers.empty()) return;
  {
    std::lock_guard lock(mu_);
    for (uint64_t number : numbers) {
      auto it = conns_.find(number);
      if (it == conns_.end()) continue;
      auto fd = by_fd_.find(it->second.fd);
      // If connection 3 had descriptor 9 and connection 8 has since received the same number,
      // by_fd_ maps 9 to 8, and the end of 3 must not remove that.
      if (fd != by_fd_.end() && fd->second == number) by_fd_.erase(fd);
      conns_.erase(it);
      state_.open--;
      state_.last_change = std::chrono::steady_clock::now();
    }
  }
  if (hooks_.closed) {
    for (uint64_t number : numbers) hooks_.closed(number);
  }
  if (hooks_.changed) hooks_.changed();
}

// Handles the pending events first, then looks for handed connections whose descriptor no longer
// shows their socket. With all set it clears the whole table, also of connections that are still
// open.
void ConnWatch::Sweep(bool all) {
  Ready();
  Ended(hangups_.Take());
  std::vector<uint64_t> ended;
  std::vector<uint64_t> waiting;
  {
    std::lock_guard lock(mu_);
    for (const auto& [number, c] : conns_) {
      if (!c.handed) {
        if (all) waiting.push_back(number);
      } else if (all || !SameSocket(c.fd, c.dev, c.ino)) {
        ended.push_back(number);
      }
    }
  }
  // Drop and Ended take mu_ and erase entries, so the numbers are collected first and worked
  // through after the lock is released.
  for (uint64_t number : waiting) Drop(number);
  Ended(ended);
}

// Ends the traffic on the connections handed over but keeps their entries, which go when the end
// is noticed.
void ConnWatch::ShutDownHanded() {
  std::lock_guard lock(mu_);
  for (const auto& [number, c] : conns_) {
    if (!c.handed) continue;
    // gRPC may close the descriptor at any moment, and its number then name
    // another file: a copy that still shows our socket holds that socket.
    sys::Fd copy(fcntl(c.fd, F_DUPFD_CLOEXEC, 0));
    if (!copy || !SameSocket(copy.get(), c.dev, c.ino)) continue;
    // shutdown acts on the socket itself, so it takes effect through the copy, which is then
    // closed.
    shutdown(copy.get(), SHUT_RDWR);
  }
}

// Stops accepting and drops the connections still waiting for their preface; those handed over go
// on. A second call does nothing.
void ConnWatch::CloseListener() {
  if (!listening_) return;
  loop_.Unwatch(listener_.fd());
  listener_.Close();
  listening_ = false;
  std::vector<uint64_t> waiting;
  {
    std::lock_guard lock(mu_);
    for (const auto& [number, c] : conns_) {
      if (!c.handed) waiting.push_back(number);
    }
  }
  for (uint64_t number : waiting) Drop(number);
}

// Finds the connection behind a descriptor; 0 stands for none, for one not yet handed over and for
// a descriptor that now names another file.
uint64_t ConnWatch::Number(int fd) const {
  std::lock_guard lock(mu_);
  auto it = by_fd_.find(fd);
  if (it == by_fd_.end()) return 0;
  const Conn& c = conns_.at(it->second);
  // A descriptor number closed by gRPC may since name something else.
  if (!c.handed || !SameSocket(fd, c.dev, c.ino)) return 0;
  return it->second;
}

ConnectionState ConnWatch::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

}  // namespace corvane::rpc
