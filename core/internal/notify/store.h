// Store: the notifications that sessions raise, kept in memory only.
//
// Two sources raise them: an agent's hook that needs the user, and the
// notification escape sequence a program writes to its terminal. The store
// cleans their texts (Sanitize), keeps at most `capacity` of them, tracks
// which are read and which belonged to the session the user was looking at,
// and lets an agent's own hook notification win over the terminal
// notification the same agent writes at nearly the same moment:
//
//   - a hook notification is stored at once;
//   - a terminal notification waits `hold` and is stored only then;
//   - any newer notification of a session discards its waiting one;
//   - a terminal notification less than `hold` after a hook notification of
//     its session is dropped.
//
//   notify::Store store(notify::BusOptions(bus));
//   store.Add({.session_id = id, .workspace_id = ws, .title = "Claude",
//              .body = message, .source = v1::NOTIFICATION_SOURCE_HOOK});
//   size_t marked = store.MarkRead({});  // every unread one
//
// Changes are reported through two callbacks: `publish` gets every stored
// notification, `on_read` the ids that became read (an empty list: all of
// them). A notification evicted unread to make room counts as read, and is
// reported before the notification that displaced it.
//
// Locking: an outer emit lock orders every change that reports and is held
// across the callbacks, so they see the changes in order; the inner lock
// guards the state and is never held while a callback runs. Unread, All,
// Viewed and SetViewed take only the inner lock: they may be called from a
// callback and from the event bus's snapshot. The callbacks must not call
// Add, MarkRead, MarkSessionRead or OnRead.
#ifndef CORVANE_NOTIFY_STORE_H_
#define CORVANE_NOTIFY_STORE_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/internal/clock/time.h"
#include "core/internal/notify/timer.h"

namespace corvane::v1 {
class SessionNotification;
enum NotificationSource : int;
}  // namespace corvane::v1

namespace corvane::notify {

inline constexpr size_t kCapacity = 500;
inline constexpr clock::Duration kHold = std::chrono::milliseconds(500);

// A notification to add. Title and body are cleaned by Add.
struct Incoming {
  std::string session_id;
  std::string workspace_id;
  std::string title;
  std::string body;
  v1::NotificationSource source{};  // NOTIFICATION_SOURCE_HOOK, or a terminal's
};

using PublishFunc = std::function<void(const v1::SessionNotification& n)>;
using ReadFunc = std::function<void(const std::vector<std::string>& ids)>;
using NowFunc = std::function<clock::Time()>;

struct Options {
  size_t capacity = kCapacity;  // at least 1 is kept
  clock::Duration hold = kHold;
  PublishFunc publish;   // null: nothing is published
  ReadFunc on_read;      // null: nothing is reported
  NowFunc now;           // null: the wall clock
  AfterFunc after_func;  // required when hold > 0
};

class Store {
 public:
  explicit Store(Options options);
  // Closes the store and waits for a callback in progress, so nothing is
  // called after it returns. Do not destroy the store inside a callback or
  // under a lock that the bus's snapshot takes.
  ~Store();

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Cleans n's texts and, unless both come out empty or the store is
  // closed, stores, holds or drops it as described above.
  void Add(Incoming n);

  // The session the user is looking at; empty for none. A notification of
  // that session is stored viewed and read (and still published). Changes
  // no stored notification.
  void SetViewed(const std::string& session_id);
  std::string Viewed() const;

  // Marks read every unread notification whose id is listed, or every
  // unread one when ids is empty; unknown and read ids are skipped. When
  // something changed, on_read gets the changed ids, or an empty list when
  // ids was empty. Returns how many changed.
  size_t MarkRead(const std::vector<std::string>& ids);

  // Marks read every unread notification of the session, reports their ids
  // when there are any and returns them, oldest first.
  std::vector<std::string> MarkSessionRead(const std::string& session_id);

  // The unread notifications, and all of them, oldest first, as wire
  // messages of their own.
  std::vector<v1::SessionNotification> Unread() const;
  std::vector<v1::SessionNotification> All() const;

  // Stops the store: waiting terminal notifications are forgotten and
  // later Adds do nothing. Reading and marking keep working.
  void Close();

  // Replaces on_read.
  void OnRead(ReadFunc on_read);

 private:
  class State;
  std::shared_ptr<State> state_;  // shared weakly with the timers
};

}  // namespace corvane::notify

#endif  // CORVANE_NOTIFY_STORE_H_
