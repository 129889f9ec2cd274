// InputQueue: the bytes on their way to the session's program, bounded so
// that a program that stops reading cannot make the host grow.
//
//   InputQueue in;
//   if (!in.TryReserveInput(data.size())) return "input queue full";
//   in.Push(data);                    // held until the child runs
//   in.StartWriting(loop, ptmx);      // once the child has started
//
// Input from terminals and SendInput may fill 4 MiB; the virtual
// terminal's replies to the program's queries get 64 KiB more, so they
// still fit when input has filled the rest. Bytes pushed before the
// child starts are held and written, in order, once it has. Everything
// here belongs to the host's loop thread.
#ifndef CORVANE_SESSION_HOST_INPUT_H_
#define CORVANE_SESSION_HOST_INPUT_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/internal/log/logger.h"
#include "core/internal/loop/loop.h"
#include "core/internal/loop/writer.h"

namespace corvane::session::host {

inline constexpr size_t kInputLimit = 4 << 20;
inline constexpr size_t kReplyHeadroom = 64 << 10;

class InputQueue {
 public:
  InputQueue() = default;
  InputQueue(const InputQueue&) = delete;
  InputQueue& operator=(const InputQueue&) = delete;

  // Whether n more bytes of input fit (SendInput: refused when not).
  bool TryReserveInput(size_t n) const { return Used() + n <= kInputLimit; }
  // Whether an attach's n bytes may go now: also when nothing waits at all,
  // so that one oversized input still passes.
  bool HasRoom(size_t n) const { return Used() == 0 || TryReserveInput(n); }
  // Whether a reply of n bytes fits into the limit with its headroom.
  bool TryReserveReply(size_t n) const { return Used() + n <= kInputLimit + kReplyHeadroom; }

  // Queues bytes (after one of the checks above).
  void Push(std::string_view bytes);

  // Writes what was pushed, and everything pushed later, to ptmx on loop.
  // A failed write is logged as "write pty"; later bytes are dropped.
  void StartWriting(loop::Loop& loop, int ptmx, log::Logger log);
  // Drops what waits and stops writing (before ptmx closes).
  void Stop();

  // Bytes pushed and not yet taken by the terminal.
  size_t Used() const;

  // Called on the loop once the terminal has taken everything that waited
  // (not when it took it at once); for input that waits for room.
  void OnDrained(std::function<void()> f);

 private:
  std::deque<std::string> held_;  // pushed before the writer exists
  size_t held_bytes_ = 0;
  std::unique_ptr<loop::Writer> writer_;
  bool stopped_ = false;
  std::function<void()> on_drained_;
};

}  // namespace corvane::session::host

#endif  // CORVANE_SESSION_HOST_INPUT_H_
