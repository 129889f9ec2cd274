/*
 * Gives out handles for watches and timers of a loop that knows them by descriptor and by timer
 * id. entries_ maps each live handle to what is needed to end it: starting one adds an entry,
 * Cancel or the firing of a one-shot timer removes it, and the destructor ends the rest.
 */
#include "app/Vitrel/Core/loop_adapter.h"

#include <utility>

namespace corvane::vitrel {

LoopAdapter::~LoopAdapter() {
  for (const auto& [handle, e] : entries_) {
    if (e.timer) {
      loop_.Cancel(e.id);
    } else {
      loop_.Unwatch(e.fd);
    }
  }
}

errs::Result<EventLoop::Handle> LoopAdapter::Watch(int fd, uint32_t events, std::function<void(uint32_t)> f) {
  uint32_t want = (events & kReadable ? loop::kReadable : 0) | (events & kWritable ? loop::kWritable : 0);
  auto call = [f = std::move(f)](uint32_t ready) {
    f((ready & loop::kReadable ? kReadable : 0) | (ready & loop::kWritable ? kWritable : 0));
  };
  // A failed watch returns here, before a handle is used up or an entry made.
  if (errs::Error err = loop_.Watch(fd, want, std::move(call))) return err;
  Handle h = next_++;
  entries_[h] = Entry{false, fd, 0};
  return h;
}

void LoopAdapter::Modify(Handle watch, uint32_t events) {
  auto it = entries_.find(watch);
  if (it == entries_.end() || it->second.timer) return;
  uint32_t want = (events & kReadable ? loop::kReadable : 0) | (events & kWritable ? loop::kWritable : 0);
  (void)loop_.Modify(it->second.fd, want);
}

EventLoop::Handle LoopAdapter::After(clock::Duration d, std::function<void()> f) {
  Handle h = next_++;
  loop::TimerId id = loop_.After(d, [this, h, f = std::move(f)] {
    // The entry goes before f runs, so f may cancel its own handle to no effect.
    entries_.erase(h);
    f();
  });
  entries_[h] = Entry{true, -1, id};
  return h;
}

EventLoop::Handle LoopAdapter::Every(clock::Duration period, std::function<void()> f) {
  Handle h = next_++;
  entries_[h] = Entry{true, -1, loop_.Every(period, std::move(f))};
  return h;
}

void LoopAdapter::Cancel(Handle h) {
  auto it = entries_.find(h);
  if (it == entries_.end()) return;
  // Copied because the erase ends the iterator's life.
  Entry e = it->second;
  entries_.erase(it);
  if (e.timer) {
    loop_.Cancel(e.id);
  } else {
    loop_.Unwatch(e.fd);
  }
}

}  // namespace corvane::vitrel
