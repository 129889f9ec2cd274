// The fixed table of settings: every key with its default, its validator
// and, for the keys that config.toml can pin, the reader of the pinned
// value. Built once on first use and only read afterwards.
#ifndef CORVANE_SETTINGS_REGISTRY_H_
#define CORVANE_SETTINGS_REGISTRY_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/config/user.h"
#include "core/internal/errs/result.h"

namespace corvane::settings {

struct definition {
  std::string key;
  std::string def;  // the default text
  // The proposed text in normal form, or an error wrapping ErrInvalid.
  std::function<errs::Result<std::string>(std::string_view)> validate;
  // The text the user file pins; empty for keys the file cannot set.
  std::function<std::string(const config::User&)> fromFile;
};

// All fourteen rows, in the table's own order.
const std::vector<definition>& registry();

// The row of key; nullptr for an unknown key.
const definition* lookup(std::string_view key);

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_REGISTRY_H_
