// One line of canonical JSON per stream update, as corvane-probe prints
// them: {"snapshot":{...}}, {"event":{...}}, {"disconnected":{}},
// {"reconnected":{}}, the messages in protobuf's JSON form; and the counts of
// the mirror: {"mirror":{"projects":1,...,"connected":true}}.
#ifndef CORVANE_PROBE_UPDATE_JSON_H_
#define CORVANE_PROBE_UPDATE_JSON_H_

#include <string>

#include "app/Corvane/State/daemon_state.h"
#include "app/OrvikClient/Sources/stream_update.h"

namespace corvane::probe {

std::string UpdateJson(const corvane::orvikclient::StreamUpdate& update);
std::string MirrorJson(const corvane::state::DaemonState& state);

}  // namespace corvane::probe

#endif  // CORVANE_PROBE_UPDATE_JSON_H_
