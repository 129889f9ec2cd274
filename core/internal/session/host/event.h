// Event: what the session host tells the watchers of its control service.
#ifndef CORVANE_SESSION_HOST_EVENT_H_
#define CORVANE_SESSION_HOST_EVENT_H_

#include <cstdint>
#include <string>

#include "core/internal/clock/time.h"

namespace corvane::session::host {

enum class EventKind : uint8_t {
  kExited = 1,        // code
  kTitle = 2,         // title
  kNotification = 3,  // title, body
  kBell = 4,
  kAttaches = 5,  // attaches
  kStarted = 6,   // a command whose start waited for an attach has started
};

struct Event {
  clock::Time time;
  EventKind kind = EventKind::kBell;
  int32_t code = 0;
  std::string title;
  std::string body;
  uint32_t attaches = 0;
};

}  // namespace corvane::session::host

#endif  // CORVANE_SESSION_HOST_EVENT_H_
