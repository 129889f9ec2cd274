/*
 * Turns a bus event into the record that the event log stores. Filed maps the payload kind to a
 * type name and the identifiers found in that payload; LogType uses only the name, while LogRecord
 * adds the time and the whole event as JSON. The event must be stamped first, because its number,
 * epoch and time are taken as they are.
 */
#include "core/internal/events/record.h"

#include "core/internal/protojson/protojson.h"
#include "corvane/v1/event.pb.h"

namespace corvane::events {

namespace {

// Type and identifiers; everything but time and payload.
eventlog::Event Filed(const v1::Event& event) {
  // Identifiers the payload does not carry stay empty: a removed workspace is filed without its
  // project.
  eventlog::Event r;
  switch (event.payload_case()) {
    case v1::Event::kSnapshot:
      r.Type = "snapshot";
      break;
    case v1::Event::kProjectChanged:
      r.Type = "project_changed";
      r.Project = event.project_changed().id();
      break;
    case v1::Event::kProjectRemoved:
      r.Type = "project_removed";
      r.Project = event.project_removed();
      break;
    case v1::Event::kWorkspaceChanged:
      r.Type = "workspace_changed";
      r.Project = event.workspace_changed().project_id();
      r.Workspace = event.workspace_changed().id();
      break;
    case v1::Event::kWorkspaceRemoved:
      r.Type = "workspace_removed";
      r.Workspace = event.workspace_removed();
      break;
    case v1::Event::kSessionChanged:
      r.Type = "session_changed";
      r.Workspace = event.session_changed().workspace_id();
      r.Session = event.session_changed().id();
      break;
    case v1::Event::kSessionRemoved:
      r.Type = "session_removed";
      r.Session = event.session_removed();
      break;
    case v1::Event::kLayoutChanged:
      r.Type = "layout_changed";
      r.Workspace = event.layout_changed();
      break;
    case v1::Event::kNotification:
      r.Type = "notification";
      r.Session = event.notification().session_id();
      break;
    case v1::Event::kBell:
      r.Type = "bell";
      r.Session = event.bell();
      break;
    case v1::Event::kPaneLayoutChanged:
      r.Type = "pane_layout_changed";
      r.Workspace = event.pane_layout_changed().workspace_id();
      break;
    case v1::Event::kNotificationsRead:
      r.Type = "notifications_read";
      break;
    // An event with no payload set ends up here too.
    default:
      // Settings and forge host changes are never durable, so the log has
      // no name for them.
      r.Type = "unknown";
  }
  return r;
}

}  // namespace

// Makes no JSON, so it gives a name even for an event that LogRecord fails on.
std::string LogType(const v1::Event& event) { return Filed(event).Type; }

errs::Result<eventlog::Event> LogRecord(const v1::Event& event) {
  eventlog::Event r = Filed(event);
  r.Time = clock::Time::FromUnix(event.time().seconds(), event.time().nanos());
  // The bus's number travels inside this JSON; the record's own Seq is not set here.
  auto payload = protojson::Marshal(event);
  if (!payload.ok()) return payload.error();
  r.Payload = std::move(*payload);
  return r;
}

}  // namespace corvane::events
