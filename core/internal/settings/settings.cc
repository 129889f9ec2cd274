/*
 * Layers each setting from three sources: a map pinned by the user file, a map of stored values,
 * and the registry's defaults. New fills both maps before anyone else holds the object; afterwards
 * Set and Reset change only the stored map, and only once the database has accepted the write.
 * Reads go through ValueOf under the same mutex, so they wait while a change is being written.
 */
#include "core/internal/settings/settings.h"

#include <algorithm>

#include "core/internal/log/logger.h"
#include "core/internal/settings/registry.h"
#include "core/internal/strfmt/quote.h"

namespace corvane::settings {

namespace {

errs::Error UnknownKey(std::string_view key) { return errs::Errorf("{} {}", ErrUnknownKey, strfmt::QuoteBounded(key)); }

errs::Error SetInFile(std::string_view key) { return errs::Errorf("{}: {}", ErrSetInFile, key); }

}  // namespace

errs::Result<std::unique_ptr<Settings>> New(const ctx::Context& ctx, store::Store* st,
                                            const std::set<std::string>& keys, const config::User& user) {
  auto rows = st->Settings().Settings(ctx);
  if (!rows.ok()) return errs::Wrap(rows.error(), "load settings");

  std::unique_ptr<Settings> s(new Settings(st));
  for (const auto& [key, text] : *rows) {
    const Definition* d = Lookup(key);
    // A row whose key the registry lacks is passed over without a log line and stays in the
    // database.
    if (d == nullptr) continue;
    auto normal = d->Validate(text);
    if (!normal.ok()) {
      // The default or the pinned value applies; the row is left for a
      // later build whose rules may accept it again.
      log::Default().Warn("ignoring stored setting", {{"key", key}, {"err", normal.error()}});
      continue;
    }
    // Memory takes the normal form while the row keeps its text: a stored "90m" is held here as
    // "1h30m0s".
    s->stored_[key] = std::move(*normal);
  }
  for (const Definition& d : Registry()) {
    // The user struct has a value for a field even when the file never mentions it, so keys
    // decides whether the file really sets it.
    if (d.FromFile && keys.count(d.Key) > 0) s->file_[d.Key] = d.FromFile(user);
  }
  return s;
}

Value Settings::ValueOf(const Definition& d) const {
  if (auto it = file_.find(d.Key); it != file_.end()) return Value{d.Key, it->second, Source::kFile};
  if (auto it = stored_.find(d.Key); it != stored_.end()) return Value{d.Key, it->second, Source::kStored};
  return Value{d.Key, d.Default, Source::kDefault};
}

std::vector<Value> Settings::All() const {
  std::vector<Value> out;
  {
    std::lock_guard lock(mu_);
    for (const Definition& d : Registry()) out.push_back(ValueOf(d));
  }
  // The registry's order is not alphabetical. Sorting works on copies, so the lock is already
  // released.
  std::sort(out.begin(), out.end(), [](const Value& a, const Value& b) { return a.Key < b.Key; });
  return out;
}

errs::Result<Value> Settings::Set(const ctx::Context& ctx, std::string_view key, std::string_view text) {
  const Definition* d = Lookup(key);
  if (d == nullptr) return UnknownKey(key);
  // Held across the store write, so memory follows the order of the writes.
  std::lock_guard lock(mu_);
  // Checked before Validate, so a pinned key reports ErrSetInFile whatever the text.
  if (file_.count(key) > 0) return SetInFile(key);
  auto normal = d->Validate(text);
  if (!normal.ok()) return errs::Errorf("{}: {}", key, normal.error());
  // The database goes first: on failure this returns with stored_ untouched, so memory never shows
  // a value that was not written.
  if (auto err = st_->Settings().PutSetting(ctx, d->Key, *normal)) return err;
  stored_[d->Key] = std::move(*normal);
  return ValueOf(*d);
}

errs::Result<Value> Settings::Reset(const ctx::Context& ctx, std::string_view key) {
  const Definition* d = Lookup(key);
  if (d == nullptr) return UnknownKey(key);
  std::lock_guard lock(mu_);
  if (file_.count(key) > 0) return SetInFile(key);
  if (auto err = st_->Settings().DeleteSetting(ctx, d->Key)) return err;
  stored_.erase(d->Key);
  return ValueOf(*d);
}

// For an unknown key *out is left as it was, which is why String can ignore the result and return
// its empty text.
bool Settings::RawText(std::string_view key, std::string* out) const {
  const Definition* d = Lookup(key);
  if (d == nullptr) return false;
  std::lock_guard lock(mu_);
  *out = ValueOf(*d).Raw;
  return true;
}

bool Settings::Bool(std::string_view key) const {
  std::string text;
  return RawText(key, &text) && text == "true";
}

std::string Settings::String(std::string_view key) const {
  std::string text;
  RawText(key, &text);
  return text;
}

clock::Duration Settings::Duration(std::string_view key) const {
  std::string text;
  if (!RawText(key, &text)) return clock::Duration::zero();
  return clock::ParseDuration(text).value_or(clock::Duration::zero());
}

}  // namespace corvane::settings
