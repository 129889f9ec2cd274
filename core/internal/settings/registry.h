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

struct Definition {
  std::string Key;
  std::string Default;  // the default text
  // The proposed text in normal form, or an error wrapping ErrInvalid.
  std::function<errs::Result<std::string>(std::string_view)> Validate;
  // The text the user file pins; empty for keys the file cannot set.
  std::function<std::string(const config::User&)> FromFile;
};

// All fourteen rows, in the table's own order.
const std::vector<Definition>& Registry();

// The row of key; nullptr for an unknown key.
const Definition* Lookup(std::string_view key);

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_REGISTRY_H_
