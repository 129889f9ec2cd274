// Contact: when a client last spoke to the host, and the open Watch
// streams. An exited session lingers while any stream is open, and then
// for the linger after the last contact.
//
//   Contact c;
//   WatchId id = c.Subscribe(sink, first);   // contact
//   c.Publish(msg);                          // to every stream, never waits
//   if (c.IdleLeft(linger) <= 0) Stop();
//
// Belongs to the host's loop thread. Sinks must not call back into the
// Contact from Send or Finish.
#ifndef CORVANE_SESSION_HOST_CONTACT_H_
#define CORVANE_SESSION_HOST_CONTACT_H_

#include <cstddef>
#include <deque>
#include <map>
#include <memory>

#include "core/internal/clock/duration.h"
#include "core/internal/loop/loop.h"
#include "core/internal/session/host/watch_sink.h"

namespace corvane::session::host {

// Messages a stream may leave untaken before it is dropped.
inline constexpr size_t kWatchBuffer = 64;

inline constexpr char kWatcherBehind[] = "watcher fell behind; reconnect and read Info";

class Contact {
 public:
  Contact();
  Contact(const Contact&) = delete;
  Contact& operator=(const Contact&) = delete;

  // Records a contact now.
  void Touch();
  // Opens a stream and offers it first; counts as contact.
  WatchId Subscribe(std::shared_ptr<WatchSink> sink, const v1::WatchResponse& first);
  // The stream can take messages again: offers what waits.
  void Ready(WatchId id);
  // The stream went away (the client cancelled); counts as contact. The
  // sink is not called again.
  void Unsubscribe(WatchId id);
  // Offers msg to every stream. A stream that already holds kWatchBuffer
  // untaken messages is dropped instead: Finish with RESOURCE_EXHAUSTED
  // kWatcherBehind (contact).
  void Publish(const v1::WatchResponse& msg);
  // Ends every stream cleanly, each with the messages it has not taken.
  void FinishAll();

  // The whole linger while a stream is open; otherwise what is left of
  // linger since the last contact (0 or less once it has run out).
  clock::Duration IdleLeft(clock::Duration linger) const;
  size_t Watchers() const { return watchers_.size(); }

 private:
  struct Watcher {
    std::shared_ptr<WatchSink> sink;
    std::deque<v1::WatchResponse> queue;  // not taken yet
  };
  // Offers w's queue in order until the sink refuses.
  static void Flush(Watcher& w);

  loop::Time last_;
  WatchId next_id_ = 1;
  std::map<WatchId, Watcher> watchers_;
};

}  // namespace corvane::session::host

#endif  // CORVANE_SESSION_HOST_CONTACT_H_
