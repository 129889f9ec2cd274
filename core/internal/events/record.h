// The event log's record of a bus event: filed under its payload's field
// name with the project, workspace and session it concerns, with the whole
// event in canonical JSON as the payload.
#ifndef CORVANE_EVENTS_RECORD_H_
#define CORVANE_EVENTS_RECORD_H_

#include <string>

#include "core/internal/errs/result.h"
#include "core/internal/eventlog/event.h"

namespace corvane::v1 {
class Event;
}  // namespace corvane::v1

namespace corvane::events {

// The record's "type": the payload's field name, or "unknown" for a payload
// the log does not file (or none).
std::string LogType(const v1::Event& event);

// The record for event, its time the event's. Fails only when the event
// cannot be encoded as JSON.
errs::Result<eventlog::Event> LogRecord(const v1::Event& event);

}  // namespace corvane::events

#endif  // CORVANE_EVENTS_RECORD_H_
