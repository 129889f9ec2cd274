/*
 * Keeps every watch and timer as an entry in one map under a handle from one counter, so Cancel
 * needs no word on which kind it ends. Qt signals carry the callbacks, and an entry leaves the map
 * at once while its Qt objects are deleted on a later turn.
 */
#include "app/Vitrel/Sources/qt_event_loop.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace corvane::vitrel {

// Deletes directly instead of through Retire, so the loop must not be destroyed from inside one of
// its own callbacks.
QtEventLoop::~QtEventLoop() {
  for (auto& [h, e] : entries_) {
    delete e.read;
    delete e.write;
    delete e.timer;
  }
}

errs::Result<EventLoop::Handle> QtEventLoop::Watch(int fd, uint32_t events, std::function<void(uint32_t)> f) {
  if (fd < 0) return errs::New("terminal: watch: bad descriptor");
  Handle h = next_++;
  // Shared so that a callback that cancels its own watch keeps running.
  auto call = std::make_shared<std::function<void(uint32_t)>>(std::move(f));
  Entry e;
  e.read = new QSocketNotifier(fd, QSocketNotifier::Read);
  e.write = new QSocketNotifier(fd, QSocketNotifier::Write);
  QObject::connect(e.read, &QSocketNotifier::activated, e.read, [call] { (*call)(kReadable); });
  QObject::connect(e.write, &QSocketNotifier::activated, e.write, [call] { (*call)(kWritable); });
  entries_.emplace(h, e);
  // A notifier starts enabled, so the direction not asked for is switched off before the event
  // loop can run. Modify finds the entry only once it is in the map.
  Modify(h, events);
  return h;
}

void QtEventLoop::Modify(Handle watch, uint32_t events) {
  auto it = entries_.find(watch);
  // A timer's handle has no notifiers and is ignored like an unknown one.
  if (it == entries_.end() || it->second.read == nullptr) return;
  it->second.read->setEnabled((events & kReadable) != 0);
  it->second.write->setEnabled((events & kWritable) != 0);
}

EventLoop::Handle QtEventLoop::After(clock::Duration d, std::function<void()> f) {
  return StartTimer(d, false, std::move(f));
}

EventLoop::Handle QtEventLoop::Every(clock::Duration period, std::function<void()> f) {
  return StartTimer(period, true, std::move(f));
}

EventLoop::Handle QtEventLoop::StartTimer(clock::Duration d, bool repeat, std::function<void()> f) {
  Handle h = next_++;
  auto call = std::make_shared<std::function<void()>>(std::move(f));
  auto* timer = new QTimer;
  timer->setTimerType(Qt::PreciseTimer);
  timer->setSingleShot(!repeat);
  // Whole milliseconds, rounded up so that a timer never fires early; at
  // least one for a period, so that a repeating timer is not a busy loop.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  // A single shot of 1.2 ms waits 2 ms, a negative delay becomes 0 and a period of 0 becomes 1;
  // the upper bound keeps the value within int.
  timer->setInterval(static_cast<int>(std::clamp<int64_t>(ms, repeat ? 1 : 0, INT32_MAX)));
  QObject::connect(timer, &QTimer::timeout, timer, [this, h, repeat, call] {
    // Ended before its callback runs, so a cancel of h from inside finds nothing.
    if (!repeat) Cancel(h);
    (*call)();
  });
  entries_.emplace(h, Entry{.timer = timer});
  timer->start();
  return h;
}

void QtEventLoop::Cancel(Handle h) {
  auto it = entries_.find(h);
  if (it == entries_.end()) return;
  // Retire works on the entry inside the map, so the erase must come second.
  Retire(it->second);
  entries_.erase(it);
}

void QtEventLoop::Retire(Entry& e) {
  for (QSocketNotifier* n : {e.read, e.write}) {
    if (n == nullptr) continue;
    n->setEnabled(false);
    n->disconnect();
    n->deleteLater();
  }
  if (e.timer != nullptr) {
    e.timer->stop();
    e.timer->disconnect();
    e.timer->deleteLater();
  }
}

}  // namespace corvane::vitrel
