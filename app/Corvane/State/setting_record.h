// For tests: a setting as the daemon sends it.
#ifndef CORVANE_STATE_SETTING_RECORD_H_
#define CORVANE_STATE_SETTING_RECORD_H_

#include <string>

#include "corvane/v1/system.pb.h"

namespace corvane::state::testing {

inline corvane::v1::Setting SettingRecord(const std::string& key, const std::string& value,
                                          corvane::v1::SettingSource source = corvane::v1::SETTING_SOURCE_STORED) {
  corvane::v1::Setting s;
  s.set_key(key);
  s.set_value(value);
  s.set_source(source);
  return s;
}

}  // namespace corvane::state::testing

#endif  // CORVANE_STATE_SETTING_RECORD_H_
