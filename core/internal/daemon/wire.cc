/*
 * Turns settings into protobuf messages and session roles into the names used for them in storage.
 */
#include "core/internal/daemon/wire.h"


namespace corvane::daemon {

v1::Setting SettingProto(const settings::Value& value) {
  v1::Setting out;
  out.set_key(value.Key);
  out.set_value(value.Raw);
  // A source outside these three matches no case and leaves the field at its protobuf default.
  switch (value.Source) {
    case settings::Source::kDefault:
      out.set_source(v1::SETTING_SOURCE_DEFAULT);
      break;
    case settings::Source::kStored:
      out.set_source(v1::SETTING_SOURCE_STORED);
      break;
    case settings::Source::kFile:
      out.set_source(v1::SETTING_SOURCE_CONFIG_FILE);
      break;
  }
  return out;
}

void SettingsProto(const settings::Settings& s, google::protobuf::RepeatedPtrField<v1::Setting>* out) {
  for (const settings::Value& value : s.All()) *out->Add() = SettingProto(value);
}

std::string RoleName(v1::SessionRole role) {
  switch (role) {
    case v1::SESSION_ROLE_AGENT:
      return "agent";
    case v1::SESSION_ROLE_SHELL:
      return "shell";
    case v1::SESSION_ROLE_SERVER:
      return "server";
    // Unset and unknown roles both land here, so the caller gets an empty name and no error.
    default:
      return "";
  }
}

}  // namespace corvane::daemon
