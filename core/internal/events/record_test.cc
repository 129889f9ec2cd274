/*
 * Checks how a bus event becomes an event-log record. A table sets one payload per row on a fresh
 * event and compares the record's type and three identifiers. Two further tests cover the stored
 * JSON with its time, and an event that cannot be encoded. An identifier the payload does not
 * carry is expected as an empty string, not as an error.
 */
#include "core/internal/events/record.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/internal/protojson/protojson.h"
#include "corvane/v1/event.pb.h"

namespace corvane::events {
namespace {

TEST(EventLogRecord, FiledUnderPayloadWithItsIdentifiers) {
  struct Case {
    // A function rather than a ready-made event, so a row can use whichever setter its payload
    // field has.
    std::function<void(v1::Event&)> set;
    std::string type, project, workspace, session;
  };
  const Case cases[] = {
      {[](v1::Event& e) { e.mutable_snapshot(); }, "snapshot", "", "", ""},
      {[](v1::Event& e) { e.mutable_project_changed()->set_id("p"); }, "project_changed", "p", "", ""},
      {[](v1::Event& e) { e.set_project_removed("p"); }, "project_removed", "p", "", ""},
      {[](v1::Event& e) {
         e.mutable_workspace_changed()->set_id("w");
         e.mutable_workspace_changed()->set_project_id("p");
       },
       "workspace_changed", "p", "w", ""},
      {[](v1::Event& e) { e.set_workspace_removed("w"); }, "workspace_removed", "", "w", ""},
      {[](v1::Event& e) {
         // The project stays empty here: the payload gives a workspace id, and the project behind
         // it is not looked up.
         e.mutable_session_changed()->set_id("s");
         e.mutable_session_changed()->set_workspace_id("w");
       },
       "session_changed", "", "w", "s"},
      {[](v1::Event& e) { e.set_session_removed("s"); }, "session_removed", "", "", "s"},
      {[](v1::Event& e) { e.set_layout_changed("w"); }, "layout_changed", "", "w", ""},
      {[](v1::Event& e) { e.mutable_notification()->set_session_id("s"); }, "notification", "", "", "s"},
      {[](v1::Event& e) { e.set_bell("s"); }, "bell", "", "", "s"},
      {[](v1::Event& e) { e.mutable_pane_layout_changed()->set_workspace_id("w"); },
       "pane_layout_changed", "", "w", ""},
      {[](v1::Event& e) { e.mutable_notifications_read()->add_ids("n"); }, "notifications_read", "", "", ""},
      {[](v1::Event& e) { e.mutable_settings_changed(); }, "unknown", "", "", ""},
      {[](v1::Event& e) { e.mutable_forge_hosts_changed(); }, "unknown", "", "", ""},
      {[](v1::Event&) {}, "unknown", "", "", ""},
      {[](v1::Event& e) { e.mutable_session_changed(); }, "session_changed", "", "", ""},  // empty ids
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    v1::Event event;
    c.set(event);
    EXPECT_EQ(LogType(event), c.type);
    auto rec = LogRecord(event);
    // Stops the test on failure, because the lines below dereference rec.
    ASSERT_TRUE(rec.ok()) << rec.error();
    EXPECT_EQ(rec->Type, c.type);
    EXPECT_EQ(rec->Project, c.project);
    EXPECT_EQ(rec->Workspace, c.workspace);
    EXPECT_EQ(rec->Session, c.session);
  }
}

TEST(EventLogRecord, PayloadIsTheWholeEventAndTimeIsItsTime) {
  v1::Event event;
  event.set_seq(12);
  event.set_epoch("abcdefghijkl");
  // 1781637440 seconds is 2026-06-16T19:17:20Z; the 5 nanoseconds must survive as the ninth
  // decimal place.
  event.mutable_time()->set_seconds(1781637440);
  event.mutable_time()->set_nanos(5);
  event.set_bell("s");
  auto rec = LogRecord(event);
  ASSERT_TRUE(rec.ok()) << rec.error();
  EXPECT_EQ(rec->Time, clock::Time::FromUnix(1781637440, 5));
  // Compared as exact text, so field order counts too. The 64-bit seq appears in quotes, as
  // protobuf's JSON mapping writes such numbers.
  EXPECT_EQ(rec->Payload,
            R"({"seq":"12","epoch":"abcdefghijkl","time":"2026-06-16T19:17:20.000000005Z","bell":"s"})");
  EXPECT_EQ(rec->Seq, 0u);  // the log numbers it
}

TEST(EventLogRecord, UnencodableEventFails) {
  v1::Event event;
  // Some 31,700 years before 1970. The bell payload is valid, so the time alone makes the encoding
  // fail.
  event.mutable_time()->set_seconds(-1'000'000'000'000);  // before year 1
  event.set_bell("s");
  EXPECT_FALSE(LogRecord(event).ok());
}

}  // namespace
}  // namespace corvane::events
