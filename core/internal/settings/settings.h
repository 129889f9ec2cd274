// Settings: the fourteen user-changeable settings and where each effective
// value comes from.
//
// Every value is text. The user file config.toml wins where it sets a key
// (such a key cannot be changed here), then the value stored in the
// database, then the default:
//
//   auto s = settings::New(ctx, &store, keys, user);   // once, at start
//   if (!s.ok()) return s.error();
//   auto v = (*s)->Set(ctx, "attachment_max_age", "90m");   // stored as "1h30m0s"
//   if (errs::Is(v.error(), settings::ErrSetInFile)) ...
//   clock::Duration keep = (*s)->Duration("attachment_max_age");
//
// A change to config.toml counts only for a Settings built after it. All
// methods are safe from any thread; Set and Reset are applied in the order
// their database writes happened.
#ifndef CORVANE_SETTINGS_SETTINGS_H_
#define CORVANE_SETTINGS_SETTINGS_H_

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/clock/duration.h"
#include "core/internal/config/user.h"
#include "core/internal/ctx/context.h"
#include "core/internal/errs/result.h"
#include "core/internal/settings/errors.h"
#include "core/internal/store/store.h"

namespace corvane::settings {

// Where an effective value comes from.
enum class Source { kDefault = 0, kStored = 1, kFile = 2 };

struct Value {
  std::string Key;
  std::string Raw;  // the effective text
  settings::Source Source = settings::Source::kDefault;

  friend bool operator==(const Value&, const Value&) = default;
};

struct Definition;

class Settings {
 public:
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // One value per key, sorted by key.
  std::vector<Value> All() const;

  // Validates text, stores its normal form and returns the key's effective
  // value, now from the database. Errors: ErrUnknownKey, ErrSetInFile,
  // "<key>: " before an ErrInvalid error, or the store's own error (then
  // nothing changed).
  errs::Result<Value> Set(const ctx::Context& ctx, std::string_view key, std::string_view text);

  // Removes the stored value, if any, and returns the default. Errors as Set.
  errs::Result<Value> Reset(const ctx::Context& ctx, std::string_view key);

  // The effective text is exactly "true"; false for an unknown key.
  bool Bool(std::string_view key) const;
  // The effective text; empty for an unknown key.
  std::string String(std::string_view key) const;
  // The effective text as a duration; zero for an unknown key or a text
  // that does not parse.
  clock::Duration Duration(std::string_view key) const;

 private:
  friend errs::Result<std::unique_ptr<Settings>> New(const ctx::Context& ctx, store::Store* st,
                                                     const std::set<std::string>& keys,
                                                     const config::User& user);
  explicit Settings(store::Store* st) : st_(st) {}

  // Under mu_.
  Value ValueOf(const Definition& d) const;
  // The effective text; false for an unknown key.
  bool RawText(std::string_view key, std::string* out) const;

  store::Store* st_;  // not owned
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> stored_;  // guarded by mu_; normal form
  std::map<std::string, std::string, std::less<>> file_;    // guarded by mu_; pinned by config.toml
};

// Reads the stored values (a value that no longer validates is logged as
// "ignoring stored setting" and left out; the row stays) and pins every key
// that the user file sets, given the file's dotted keys (config::LoadUserKeys)
// and its decoded form. st must outlive the result. Fails only when the
// store cannot be read: "load settings: ...".
errs::Result<std::unique_ptr<Settings>> New(const ctx::Context& ctx, store::Store* st,
                                            const std::set<std::string>& keys, const config::User& user);

}  // namespace corvane::settings

#endif  // CORVANE_SETTINGS_SETTINGS_H_
