// Daemon values as wire messages, where no component owns the conversion;
// stored rows are converted in wire/rows.h.
#ifndef CORVANE_DAEMON_WIRE_H_
#define CORVANE_DAEMON_WIRE_H_

#include <google/protobuf/repeated_ptr_field.h>

#include "core/internal/settings/settings.h"
#include "core/internal/store/rows.h"
#include "corvane/v1/session.pb.h"
#include "corvane/v1/system.pb.h"

namespace corvane::daemon {

// The setting with its source: default, stored or configuration file.
v1::Setting SettingProto(const settings::Value& value);

// Every setting, sorted by key, appended to out.
void SettingsProto(const settings::Settings& s, google::protobuf::RepeatedPtrField<v1::Setting>* out);

// The stored name of a session role: "agent", "shell" or "server"; empty
// for an unset role.
std::string RoleName(v1::SessionRole role);

}  // namespace corvane::daemon

#endif  // CORVANE_DAEMON_WIRE_H_
