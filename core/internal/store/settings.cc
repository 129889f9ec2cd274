// Setting values stored through the daemon, by key.
#include "core/internal/store/query.h"
#include "core/internal/store/settings.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::store {

// Builds the map, which comes back in key order, or returns an error: rows gathered before a
// failure are dropped with it.
errs::Result<std::map<std::string, std::string>> SettingTable::Settings(const ctx::Context& ctx) {
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), "list settings");
  Stmt st(call, "SELECT key, value FROM settings");
  std::map<std::string, std::string> out;
  for (;;) {
    auto row = st.Step();
    if (!row.ok()) return errs::Wrap(row.error(), "list settings");
    if (!*row) return out;
    // A new Row per step restarts at column 0; one kept across rows would ask for column 2 on the
    // second row and fail.
    Row r(st);
    std::string key = r.Text();
    std::string value = r.Text();
    // One check covers both reads, because a failed read leaves the later ones empty.
    if (r.err()) return errs::Wrap(r.err(), "scan setting");
    out[std::move(key)] = std::move(value);
  }
}

errs::Error SettingTable::PutSetting(const ctx::Context& ctx, const std::string& key, const std::string& value) {
  std::string phrase = "store setting " + strfmt::Quote(key);
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), phrase);
  Stmt st(call,
          "INSERT INTO settings (key, value, updated_at) VALUES (?, ?, ?)"
          " ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
  // Binds follow the order of the placeholders; a failed one is held in st and comes out of Exec.
  st.Bind(key).Bind(value).Bind(clock::Now());
  if (auto err = st.Exec()) return errs::Wrap(err, phrase);
  return errs::Error();
}

errs::Error SettingTable::DeleteSetting(const ctx::Context& ctx, const std::string& key) {
  std::string phrase = "delete setting " + strfmt::Quote(key);
  Call call(conn_, ctx);
  if (call.err()) return errs::Wrap(call.err(), phrase);
  Stmt st(call, "DELETE FROM settings WHERE key = ?");
  st.Bind(key);
  // Changes() is not consulted, so a key without a row ends the same way as a deleted one.
  if (auto err = st.Exec()) return errs::Wrap(err, phrase);
  return errs::Error();
}

}  // namespace corvane::store
