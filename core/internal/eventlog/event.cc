/*
 * Turns an Event into one line of JSON and back. EncodeLine appends the members in a fixed order
 * to a single string, while DecodeLine moves one Reader from left to right and takes the keys in
 * any order. Either one returns an error instead of a partial result.
 */
#include "core/internal/eventlog/event.h"

#include <fmt/format.h>

#include "core/internal/clock/rfc3339.h"
#include "core/internal/jsonx/reader.h"
#include "core/internal/strfmt/json.h"

namespace corvane::eventlog {

namespace {

// The leading comma is right because "seq" and "time" have already been written by the time this
// is called.
void AppendMember(std::string& out, std::string_view key, std::string_view value) {
  out += ',';
  strfmt::AppendJSONString(out, key);
  out += ':';
  strfmt::AppendJSONString(out, value);
}

}  // namespace

errs::Result<std::string> EncodeLine(const Event& event) {
  // The doubled brace is fmt's escape for a single one: Seq 8 gives {"seq":8,"time": here.
  std::string out = fmt::format(R"({{"seq":{},"time":)", event.Seq);
  strfmt::AppendJSONString(out, clock::FormatRFC3339Nano(event.Time));
  AppendMember(out, "type", event.Type);
  if (!event.Project.empty()) AppendMember(out, "project", event.Project);
  if (!event.Workspace.empty()) AppendMember(out, "workspace", event.Workspace);
  if (!event.Session.empty()) AppendMember(out, "session", event.Session);
  if (!event.Payload.empty()) {
    out += R"(,"payload":)";
    if (!jsonx::AppendCompact(out, event.Payload)) return errs::New("payload is not valid JSON");
  }
  out += '}';
  return out;
}

errs::Result<Event> DecodeLine(std::string_view line) {
  jsonx::Reader in(line);
  Event event;
  auto text_field = [&](std::string& field) {
    // Null leaves the field as it stands, so it does not clear a value set by an earlier duplicate
    // key.
    if (in.ConsumeNull()) return true;
    auto s = in.String();
    if (!s) return false;
    field = std::move(*s);
    return true;
  };
  if (!in.Consume('{')) return errs::New("not a JSON object");
  if (!in.Consume('}')) {
    // After a comma the loop demands another key, so {"seq":1,} is refused. A repeated key
    // overwrites the earlier value.
    do {
      auto key = in.String();
      if (!key || !in.Consume(':')) return errs::New("invalid JSON");
      // Cleared by the branches below, so that one message after them can name the offending key.
      bool ok = true;
      if (*key == "seq") {
        if (!in.ConsumeNull()) {
          auto seq = in.Unsigned();
          ok = seq.has_value();
          if (ok) event.Seq = *seq;
        }
      } else if (*key == "time") {
        if (!in.ConsumeNull()) {
          auto s = in.String();
          if (!s) return errs::New(R"("time" is not a string)");
          auto t = clock::ParseRFC3339(*s);
          if (!t.ok()) return errs::Wrap(t.error(), R"("time")");
          event.Time = *t;
        }
      } else if (*key == "type") {
        ok = text_field(event.Type);
      } else if (*key == "project") {
        ok = text_field(event.Project);
      } else if (*key == "workspace") {
        ok = text_field(event.Workspace);
      } else if (*key == "session") {
        ok = text_field(event.Session);
      } else if (*key == "payload") {
        auto raw = in.Value();
        ok = raw.has_value();
        if (ok) event.Payload = std::string(*raw);
      } else {
        ok = in.Value().has_value();
      }
      if (!ok) return errs::Errorf("invalid value of \"{}\"", *key);
    } while (in.Consume(','));
    if (!in.Consume('}')) return errs::New("invalid JSON");
  }
  if (!in.AtEnd()) return errs::New("text after the JSON object");
  return event;
}

}  // namespace corvane::eventlog
