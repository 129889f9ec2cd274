// QtEventLoop: the terminal core's EventLoop on the Qt event loop of the
// thread that makes it (the main thread): a QSocketNotifier per direction
// watched, a QTimer per timer.
//
//   QtEventLoop loop;
//   auto surface = Surface::Start(loop, opts, callbacks);
//
// Qt's notifiers are level-triggered, as the core expects: a callback runs
// again on the next turn while the descriptor stays ready. A callback may
// cancel its own watch or timer; the Qt object then goes away on a later
// turn and never calls again. Destroying the loop ends everything left.
#ifndef CORVANE_VITREL_QT_EVENT_LOOP_H_
#define CORVANE_VITREL_QT_EVENT_LOOP_H_

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "app/Vitrel/Core/event_loop.h"

namespace corvane::vitrel {

class QtEventLoop : public EventLoop {
 public:
  QtEventLoop() = default;
  ~QtEventLoop() override;
  QtEventLoop(const QtEventLoop&) = delete;
  QtEventLoop& operator=(const QtEventLoop&) = delete;

  errs::Result<Handle> Watch(int fd, uint32_t events, std::function<void(uint32_t ready)> f) override;
  void Modify(Handle watch, uint32_t events) override;
  Handle After(clock::Duration d, std::function<void()> f) override;
  Handle Every(clock::Duration period, std::function<void()> f) override;
  void Cancel(Handle h) override;

  // Watches and timers running, for tests.
  size_t Active() const { return entries_.size(); }

 private:
  struct Entry {
    // Set for a watch: one notifier per direction.
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
    QTimer* timer = nullptr;
  };
  Handle StartTimer(clock::Duration d, bool repeat, std::function<void()> f);
  // Stops the entry's objects at once and deletes them on a later turn,
  // since one of them may be the sender whose signal runs now.
  static void Retire(Entry& e);

  Handle next_ = 1;
  std::unordered_map<Handle, Entry> entries_;
};

}  // namespace corvane::vitrel

#endif  // CORVANE_VITREL_QT_EVENT_LOOP_H_
