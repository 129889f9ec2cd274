// Setting values stored through the daemon, by key.
// Reached as store.Settings(); the rules of store.h hold for every call.
#ifndef CORVANE_STORE_SETTINGS_H_
#define CORVANE_STORE_SETTINGS_H_

#include <cstdint>
#include <map>
#include <string>

#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/store/errors.h"
#include "core/internal/store/rows.h"

namespace corvane::store {

class Conn;

class SettingTable {
 public:
  explicit SettingTable(Conn* conn) : conn_(conn) {}

  errs::Result<std::map<std::string, std::string>> Settings(const ctx::Context& ctx);
  // Inserts or replaces the value, stamped with the current time.
  errs::Error PutSetting(const ctx::Context& ctx, const std::string& key, const std::string& value);
  // An absent key is no error.
  errs::Error DeleteSetting(const ctx::Context& ctx, const std::string& key);

 private:
  Conn* conn_;
};

}  // namespace corvane::store

#endif  // CORVANE_STORE_SETTINGS_H_
