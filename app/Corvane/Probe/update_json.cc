/*
 * Builds the JSON text for stream updates and for the mirror's counts. Each result has one outer
 * key naming its kind; protobuf's printer writes the message bodies and the rest is joined by
 * hand. No newline is added at the end, as the caller appends it.
 */
#include "app/Corvane/Probe/update_json.h"

#include <google/protobuf/util/json_util.h>

namespace corvane::probe {

using corvane::orvikclient::StreamUpdate;

namespace {

std::string MessageJson(const google::protobuf::Message& m) {
  std::string out;
  // The default options add no whitespace, so a message stays on one line and readers can split
  // the output at newlines.
  google::protobuf::util::JsonPrintOptions options;
  (void)google::protobuf::util::MessageToJsonString(m, &out, options);
  return out;
}

}  // namespace

std::string UpdateJson(const StreamUpdate& update) {
  switch (update.kind) {
    case StreamUpdate::Kind::kSnapshot:
      return "{\"snapshot\":" + MessageJson(update.snapshot) + "}";
    case StreamUpdate::Kind::kEvent:
      return "{\"event\":" + MessageJson(update.event) + "}";
    case StreamUpdate::Kind::kDisconnected:
      return "{\"disconnected\":{}}";
    case StreamUpdate::Kind::kReconnected:
      return "{\"reconnected\":{}}";
  }
  // Reached only by a kind outside the four above.
  return {};
}

std::string MirrorJson(const corvane::state::DaemonState& state) {
  auto n = [](size_t count) { return std::to_string(count); };
  // Only numbers and a boolean go in, so nothing needs escaping.
  return "{\"mirror\":{\"projects\":" + n(state.projects().size()) + ",\"workspaces\":" + n(state.workspaces().size()) +
         ",\"sessions\":" + n(state.sessions().size()) + ",\"layouts\":" + n(state.layouts().size()) +
         ",\"notifications\":" + n(state.notifications().size()) + ",\"settings\":" + n(state.settings().size()) +
         ",\"forgeHosts\":" + n(state.forge_hosts().size()) +
         ",\"connected\":" + (state.connected() ? "true" : "false") + "}}";
}

}  // namespace corvane::probe
