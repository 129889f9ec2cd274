// EventLoop: what the terminal core needs of the event loop it runs on:
// watching descriptors and timers, each cancelled by its handle. The widget
// adapts Qt's notifiers and timers to it; tests and tools use the base
// kit's loop through LoopAdapter.
//
//   EventLoop::Handle h = *loop.Watch(fd, kReadable, [&](uint32_t) { Read(); });
//   loop.Modify(h, kReadable | kWritable);  // while output is queued
//   loop.Cancel(h);                         // before closing fd
//
// Callbacks run on the loop's one thread, each to its end, and may add,
// change and cancel watches and timers, their own included. Nothing here
// may block.
#ifndef CORVANE_VITREL_CORE_EVENT_LOOP_H_
#define CORVANE_VITREL_CORE_EVENT_LOOP_H_

#include <cstdint>
#include <functional>

#include "core/internal/clock/duration.h"
#include "core/internal/errs/result.h"

namespace corvane::vitrel {

// Readiness of a descriptor, asked for and reported as a bit set. An error
// or hang-up is reported as whichever is watched, so that the next read or
// write sees it.
inline constexpr uint32_t kReadable = 1;
inline constexpr uint32_t kWritable = 2;

class EventLoop {
 public:
  // Names a watch or a timer; never 0, never reused by a loop.
  using Handle = uint64_t;

  virtual ~EventLoop() = default;

  // Calls f(ready) while fd is ready for any of events (0: none for now).
  // The descriptor stays the caller's, who cancels the watch before
  // closing it; one watch per descriptor.
  virtual errs::Result<Handle> Watch(int fd, uint32_t events, std::function<void(uint32_t ready)> f) = 0;
  // Changes what a watch waits for; nothing for a handle not watching.
  virtual void Modify(Handle watch, uint32_t events) = 0;
  // Calls f once, d from now (on a later turn when d <= 0).
  virtual Handle After(clock::Duration d, std::function<void()> f) = 0;
  // Calls f every period (positive), first one period from now.
  virtual Handle Every(clock::Duration period, std::function<void()> f) = 0;
  // Ends a watch or a timer; nothing for 0 or one already ended.
  virtual void Cancel(Handle h) = 0;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_CORE_EVENT_LOOP_H_
