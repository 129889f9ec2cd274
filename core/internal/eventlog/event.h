// Event: one record of the event log, and its line in the file.
//
//   {"seq":8,"time":"2026-12-16T19:17:20.5Z","type":"session_changed",
//    "workspace":"...","session":"...","payload":{...}}      (on one line)
//
// The keys come in this order; "project", "workspace", "session" and
// "payload" are left out when empty. The payload is raw JSON, embedded as a
// value rather than as a string.
#ifndef CORVANE_EVENTLOG_EVENT_H_
#define CORVANE_EVENTLOG_EVENT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/internal/clock/time.h"
#include "core/internal/errs/result.h"

namespace corvane::eventlog {

// Every member has an initializer so that designated initializers may
// name only some of them.
struct Event {
  uint64_t Seq = 0;         // the log's own number, given by Append
  clock::Time Time{};       // written in UTC with up to nine fraction digits
  std::string Type{};
  std::string Project{};
  std::string Workspace{};
  std::string Session{};
  std::string Payload{};    // one JSON value, or empty for none
};

// The record as one JSON object, without the line feed. Fails only when the
// payload is not a single valid JSON value.
errs::Result<std::string> EncodeLine(const Event& event);

// The record a line holds. Unknown keys are ignored and null leaves a field
// empty; anything else that does not fit the record is an error.
errs::Result<Event> DecodeLine(std::string_view line);

}  // namespace corvane::eventlog

#endif  // CORVANE_EVENTLOG_EVENT_H_
